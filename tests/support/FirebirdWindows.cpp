// Under Wine the client is the test-only gds32.dll over the Linux client, which reads the
// FIREBIRD folder; no Linux program can be waited for from here, so databases are created
// through the client. Debian's Firebird takes its plugins and character sets from fixed
// folders, so a configuration folder needs only copies of its two root files.

#include <ibase.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "database/IBX.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite::test {

FirebirdConfiguration::FirebirdConfiguration(const std::string& AFirebirdConf) {
    for (const char* name : {"firebird.msg", "plugins.conf"}) {
        std::filesystem::copy_file(std::string(SARVONITE_FIREBIRD_ROOT) + name, FRoot / name);
    }
    WriteFile(FRoot / "firebird.conf", AFirebirdConf);
}

namespace {

// The client's own call for a new database, which the service never makes.
void CreateEmptyDatabase(const std::string& APath) {
    static const DynamicLibrary client("gds32.dll");
    auto create = reinterpret_cast<decltype(&isc_create_database)>(client.Symbol("isc_create_database"));
    auto detach = reinterpret_cast<decltype(&isc_detach_database)>(client.Symbol("isc_detach_database"));
    auto interpret = reinterpret_cast<decltype(&fb_interpret)>(client.Symbol("fb_interpret"));

    const std::string name = ToSystemCodePage(APath);
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                        isc_dpb_sql_dialect, 4, 3, 0, 0, 0};
    ISC_STATUS_ARRAY status{};
    isc_db_handle database = 0;
    if (create(status, static_cast<short>(name.size()), name.c_str(), &database, sizeof dpb, dpb, 0) != 0) {
        std::string message;
        const ISC_STATUS* vector = status;
        char line[512];
        while (interpret(line, sizeof line, &vector) > 0) message += std::string("\n") + line;
        throw std::runtime_error("cannot create " + APath + ":" + FromSystemCodePage(message));
    }
    detach(status, &database);
}

}  // namespace

void CreateDatabase(const std::string& APath, const std::vector<std::string>& ADdlFiles, const std::string& AExtraSql) {
    CreateEmptyDatabase(APath);
    std::string script;
    for (const auto& file : ADdlFiles) script += ReadFile(file) + "\n";
    script += AExtraSql;

    TIBDatabase database;
    database.SetDatabaseName(APath);
    database.Params() = {"user_name=SYSDBA", "password=" + std::string(FirebirdServer::Password)};
    database.Open();
    TIBTransaction transaction;
    transaction.SetDefaultDatabase(&database);
    for (const auto& text : SqlStatements(script)) {
        if (SameText(text, "COMMIT") || SameText(text, "COMMIT WORK")) continue;
        transaction.StartTransaction();
        TIBSQL statement;
        statement.SetDatabase(&database);
        statement.SetTransaction(&transaction);
        statement.SetParamCheck(false);
        statement.SetSQL({text});
        statement.ExecQuery();
        statement.Close();
        transaction.Commit();
    }
}

}  // namespace sarvonite::test
