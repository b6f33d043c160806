// The server forms of a database name, against a Firebird server the test starts itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "database/BremDBUtility.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

class ServerForms : public ::testing::Test {
protected:
    // Two archives, served by their aliases: one server for all the cases of the suite (none of
    // them writes), since starting one takes longer than most of them.
    static void SetUpTestSuite() {
        dir = std::make_unique<test::TempDir>();
        test::CreateArchive(*dir / "archivio.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (7);");
        test::CreateArchive(*dir / "altro.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (8);");
        server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{
            {"archivio", *dir / "archivio.fdb"}, {"altro", *dir / "altro.fdb"}});
    }
    // The server goes before its folder.
    static void TearDownTestSuite() {
        server.reset();
        dir.reset();
    }
    void SetUp() override { ASSERT_TRUE(server) << "the server did not start"; }

    static int32_t OnlyId(TIBDatabase& ADatabase) {
        auto transaction = NewTransaction(ADatabase, {});
        TIBSQL select;
        select.SetDatabase(&ADatabase);
        select.SetTransaction(transaction.get());
        select.SetSQL({"SELECT ID FROM SARVONITELOG"});
        select.ExecQuery();
        return select.FieldByName("ID").AsInteger();
    }

    static inline std::unique_ptr<test::TempDir> dir;
    static inline std::unique_ptr<test::FirebirdServer> server;
    test::ScopedEnv user{"ISC_USER", "SYSDBA"};
    test::ScopedEnv password{"ISC_PASSWORD", test::FirebirdServer::Password};
};

TEST_F(ServerForms, ConnectsByServerAndAlias) {
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = "archivio";
    TIBDatabase database;
    ConnectDatabase(database, info);
    EXPECT_EQ(database.DatabaseName(), server->Host() + ":archivio");
    EXPECT_EQ(OnlyId(database), 7);
}

TEST_F(ServerForms, ConnectsAnArchiveThroughTheServerNamedInItsDatiIni) {
    test::TempDir client;
    test::WriteFile(client / "dati.ini", "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=" + *dir / "altro.fdb\n");
    TIBDatabase database;
    ConnectDatabaseFile(database, client / "archivio.fdb");
    EXPECT_EQ(database.DatabaseName(), server->Host() + ":" + *dir / "altro.fdb");
    EXPECT_EQ(OnlyId(database), 8);
}

TEST_F(ServerForms, ARefusedPasswordIsAClearErrorAndLeavesTheDatabaseClosed) {
    // Who was tried, and where the user and the password came from; never the password.
    const struct {
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::string who;
    } cases[] = {
        {std::nullopt, "wrong", "Utente SYSDBA predefinito, password da ISC_PASSWORD"},
        {"NOBODY", std::nullopt, "Utente NOBODY da ISC_USER, ISC_PASSWORD non impostata"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv user("ISC_USER", c.user);
        test::ScopedEnv password("ISC_PASSWORD", c.password);
        TDBConnectionInfo info;
        info.NomeServer = server->Host();
        info.Alias = "archivio";
        TIBDatabase database;
        EXPECT_THAT([&] { ConnectDatabase(database, info); },
                    ThrowsMessage<EIBInterBaseError>(AllOf(HasSubstr("user name and password are not defined"),
                                                           HasSubstr("\r\n" + c.who), Not(HasSubstr("wrong")),
                                                           Not(HasSubstr(DBPassword())))))
            << c.who;
        EXPECT_FALSE(database.Connected());
    }
}

TEST_F(ServerForms, AMissingDatabaseFileIsTheServersError) {
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = *dir / "missing.fdb";
    TIBDatabase database;
    EXPECT_THROW(ConnectDatabase(database, info), EIBInterBaseError);
    EXPECT_FALSE(database.Connected());
}

TEST_F(ServerForms, ReconnectingAConnectedDatabaseGoesToTheNewName) {
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = "archivio";
    TIBDatabase database;
    ConnectDatabase(database, info);
    info.Alias = "altro";
    ConnectDatabase(database, info);
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(database.DatabaseName(), server->Host() + ":altro");
    EXPECT_EQ(OnlyId(database), 8);
}

}  // namespace
}  // namespace sarvonite
