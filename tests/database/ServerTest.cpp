// The server forms of a database name, against a Firebird server the test starts itself.
#include <gtest/gtest.h>

#include "database/BremDBUtility.h"
#include "support/Firebird.h"

namespace sarvonite {
namespace {

class ServerForms : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateArchive(dir / "archivio.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (7);");
        test::CreateArchive(dir / "altro.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (8);");
        server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{
            {"archivio", dir / "archivio.fdb"}, {"altro", dir / "altro.fdb"}});
        setenv("ISC_USER", "SYSDBA", 1);
        setenv("ISC_PASSWORD", test::FirebirdServer::Password, 1);
    }
    void TearDown() override {
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
    }

    static int32_t OnlyId(TIBDatabase& ADatabase) {
        auto transaction = NewTransaction(ADatabase, {});
        TIBSQL select;
        select.SetDatabase(&ADatabase);
        select.SetTransaction(transaction.get());
        select.SetSQL({"SELECT ID FROM SARVONITELOG"});
        select.ExecQuery();
        return select.FieldByName("ID").AsInteger();
    }

    test::TempDir dir;
    std::unique_ptr<test::FirebirdServer> server;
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
    test::WriteFile(client / "dati.ini", "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=" + dir / "altro.fdb\n");
    TIBDatabase database;
    ConnectDatabaseFile(database, client / "archivio.fdb");
    EXPECT_EQ(database.DatabaseName(), server->Host() + ":" + dir / "altro.fdb");
    EXPECT_EQ(OnlyId(database), 8);
}

TEST_F(ServerForms, ARefusedPasswordIsAClearErrorAndLeavesTheDatabaseClosed) {
    setenv("ISC_PASSWORD", "wrong", 1);
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = "archivio";
    TIBDatabase database;
    try {
        ConnectDatabase(database, info);
        FAIL() << "connected with a wrong password";
    } catch (const EIBInterBaseError& e) {
        EXPECT_NE(e.Message().find("user name and password are not defined"), std::string::npos) << e.Message();
        EXPECT_EQ(e.Message().find("wrong"), std::string::npos) << "the password must not show";
    }
    EXPECT_FALSE(database.Connected());
}

TEST_F(ServerForms, AMissingDatabaseFileIsTheServersError) {
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = dir / "missing.fdb";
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
