#pragma once

#include <memory>
#include <string>

#include "database/IBX.h"
#include "publication/PublicationEnv.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

// One open archive database with its read-only transaction, kept open from poll to poll, and
// its transfer-log access.
class TDariziziRodorConnection : public TArchive {
public:
    TDariziziRodorConnection();
    ~TDariziziRodorConnection() override;

    // Opens the archive from its file name, with the overrides of a "dati.ini" beside it.
    void Connect(const std::string& AFileName);
    // Appends the pending album rows committed by now; true when any was found. Nothing is
    // ever committed.
    bool LoadLogs(TSarvoniteLogList& ATo) override;
    // Ends the kept transaction and lets its statement go; the next poll starts a fresh
    // transaction and prepares the statement again.
    void Renew() override;
    const std::string& DatabaseName() const override { return FDatabase->DatabaseName(); }
    void Disconnect() override;

private:
    // The transfer-log access, with statements not yet prepared.
    void NewAccess();
    // Called while handling the failure of a poll or a renewal; raises the lost connection that
    // it finds, unless the failure said so already.
    void EndAfterFailure();

    // Freed in the reverse order of creation: the access, the transaction, the database.
    std::unique_ptr<TIBDatabase> FDatabase;
    std::unique_ptr<TIBTransaction> FTransaction;
    std::unique_ptr<TSarvoniteLogAccess> FSarvoniteLogAccess;
};

}  // namespace sarvonite
