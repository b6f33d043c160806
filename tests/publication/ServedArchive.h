#pragma once

#include <map>
#include <string>
#include <vector>

#include "database/BremDBUtility.h"
#include "database/IBX.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite::test {

// The one value of a query, on a connection of its own to the database that AFileName names
// (through the dati.ini beside it, as the service reaches it).
inline int32_t Scalar(const std::string& AFileName, const std::string& ASelect) {
    TIBDatabase database;
    ConnectDatabaseFile(database, AFileName);
    int32_t value = 0;
    RunReadQuery(database, {ASelect}, [](TIBSQL&) {}, [&](TIBSQL& AQuery) { value = AQuery.Fields(0).AsInteger(); });
    return value;
}

// An archive of a server of the tests', reached as the service reaches it: through the
// dati.ini of its folder.
struct ServedArchive {
    explicit ServedArchive(Engine AEngine, const std::string& AExtraSql)
        : server(std::map<std::string, std::string>{{"archivio", dir / "a.fdb"}}, "", AEngine) {
        server.CreateArchive(dir / "a.fdb", AExtraSql);
        WriteFile(folder / "dati.ini", "[CONFIG]\nNome Server=" + server.Host() + "\nAlias=archivio\n");
    }
    // A figure of MON$DATABASE, read on a connection of its own.
    int32_t Database(const std::string& AField) const {
        return Scalar(FileName(), "SELECT " + AField + " FROM MON$DATABASE");
    }
    // The oldest transaction of the other connections: the one kept by the only other one.
    int32_t Kept() const {
        return Scalar(FileName(),
                      "SELECT MIN(MON$TRANSACTION_ID) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    }
    std::string FileName() const { return folder / "a.fdb"; }

    TempDir dir, folder;
    FirebirdServer server;
    ScopedEnv password{"ISC_PASSWORD", FirebirdServer::Password};
};

// Firebird 3, and Firebird 4 where it is unpacked.
inline std::vector<Engine> Engines() {
    std::vector<Engine> engines{Engine::Firebird3};
    if (!Firebird4Tree().empty()) engines.push_back(Engine::Firebird4);
    return engines;
}

}  // namespace sarvonite::test
