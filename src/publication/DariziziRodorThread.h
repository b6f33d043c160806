#pragma once

#include <memory>
#include <string>

#include "database/IBX.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

// One open archive database with its snapshot transaction and its transfer-log access.
class TDariziziRodorConnection {
public:
    TDariziziRodorConnection();
    ~TDariziziRodorConnection();

    // Opens the archive from its file name, with the overrides of a "dati.ini" beside it.
    void Connect(const std::string& AFileName);
    // The same database name, compared exactly.
    bool SameDatabase(const TDariziziRodorConnection& AFrom) const;
    // Appends the pending album rows, read in a snapshot of their own; true when any was found.
    bool LoadLogs(TSarvoniteLogList& ATo);

private:
    // Freed in the reverse order of creation: the access, the transaction, the database.
    std::unique_ptr<TIBDatabase> FDatabase;
    std::unique_ptr<TIBTransaction> FTransaction;
    std::unique_ptr<TSarvoniteLogAccess> FSarvoniteLogAccess;
};

}  // namespace sarvonite
