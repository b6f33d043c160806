// The server forms of a database name, against a Firebird server the test starts itself: the
// installed Firebird 3, and Firebird 4 where it is unpacked.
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

// Each case connects through a name built from the server's host and an alias or path, then reads
// back one ID to prove which archive answered: archivio holds 7, altro holds 8. Googletest runs a
// case for both versions before the next case, so the two servers live side by side in a map keyed
// by engine.
class ServerForms : public ::testing::TestWithParam<test::Engine> {
protected:
    // Two archives, served by their aliases: one server of each version for all the cases of the
    // suite (none of them writes), since starting one takes longer than most of them.
    struct Served {
        // Declared before the server because members are destroyed in reverse order: the server
        // object goes first, while the folder with its archives still exists.
        test::TempDir dir;
        std::unique_ptr<test::FirebirdServer> server;
    };
    // The first case to run for a version finds a null entry in the map, starts the server and
    // fills both archives; later cases with the same parameter only borrow the pointers.
    void SetUp() override {
        if (GetParam() == test::Engine::Firebird4) SARVONITE_NEEDS_FIREBIRD4();
        auto& served = servers[GetParam()];
        if (!served) {
            served = std::make_unique<Served>();
            served->server = std::make_unique<test::FirebirdServer>(
                std::map<std::string, std::string>{{"archivio", served->dir / "archivio.fdb"},
                                                   {"altro", served->dir / "altro.fdb"}},
                "", GetParam());
            served->server->CreateArchive(served->dir / "archivio.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (7);");
            served->server->CreateArchive(served->dir / "altro.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (8);");
        }
        server = served->server.get();
        dir = &served->dir;
    }
    static void TearDownTestSuite() { servers.clear(); }

    // Reads the first row, which is enough because each archive gets a single INSERT. The
    // transaction is declared before the query so that it outlives it.
    static int32_t OnlyId(TIBDatabase& ADatabase) {
        auto transaction = NewTransaction(ADatabase, {});
        TIBSQL select;
        select.SetDatabase(&ADatabase);
        select.SetTransaction(transaction.get());
        select.SetSQL({"SELECT ID FROM SARVONITELOG"});
        select.ExecQuery();
        return select.FieldByName("ID").AsInteger();
    }

    static inline std::map<test::Engine, std::unique_ptr<Served>> servers;
    // Borrowed from the static map, so both stay valid until TearDownTestSuite clears it.
    test::FirebirdServer* server = nullptr;
    const test::TempDir* dir = nullptr;
    // Set anew for every case, since googletest builds a new fixture object each time; a case may
    // lay its own values over these.
    test::ScopedEnv user{"ISC_USER", "SYSDBA"};
    test::ScopedEnv password{"ISC_PASSWORD", test::FirebirdServer::Password};
};

TEST_P(ServerForms, ConnectsByServerAndAlias) {
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = "archivio";
    TIBDatabase database;
    ConnectDatabase(database, info);
    EXPECT_EQ(database.DatabaseName(), server->Host() + ":archivio");
    EXPECT_EQ(OnlyId(database), 7);
}

TEST_P(ServerForms, ConnectsAnArchiveThroughTheServerNamedInItsDatiIni) {
    test::TempDir client;
    // The / binds tighter than +, so the newline is joined to the path first and ends up closing
    // the Alias line.
    test::WriteFile(client / "dati.ini", "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=" + *dir / "altro.fdb\n");
    TIBDatabase database;
    // The test puts only dati.ini in the client folder, so the 8 read below must come from
    // altro.fdb on the server.
    ConnectDatabaseFile(database, client / "archivio.fdb");
    EXPECT_EQ(database.DatabaseName(), server->Host() + ":" + *dir / "altro.fdb");
    EXPECT_EQ(OnlyId(database), 8);
}

TEST_P(ServerForms, ARefusedPasswordIsAClearErrorAndLeavesTheDatabaseClosed) {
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
        // These locals hide the fixture's members of the same name and last for one pass of the
        // loop; nullopt stands for a variable that is not set.
        test::ScopedEnv user("ISC_USER", c.user);
        test::ScopedEnv password("ISC_PASSWORD", c.password);
        TDBConnectionInfo info;
        info.NomeServer = server->Host();
        info.Alias = "archivio";
        TIBDatabase database;
        // The line saying who was tried must follow a line break. The message must contain neither
        // the rejected word nor what DBPassword() gives under this case's settings.
        EXPECT_THAT([&] { ConnectDatabase(database, info); },
                    ThrowsMessage<EIBInterBaseError>(AllOf(HasSubstr("user name and password are not defined"),
                                                           HasSubstr("\r\n" + c.who), Not(HasSubstr("wrong")),
                                                           Not(HasSubstr(DBPassword())))))
            << c.who;
        EXPECT_FALSE(database.Connected());
    }
}

TEST_P(ServerForms, AMissingDatabaseFileIsTheServersError) {
    TDBConnectionInfo info;
    info.NomeServer = server->Host();
    info.Alias = *dir / "missing.fdb";
    TIBDatabase database;
    EXPECT_THROW(ConnectDatabase(database, info), EIBInterBaseError);
    EXPECT_FALSE(database.Connected());
}

// The second call gets a database that is still open on archivio. Checking the name alone would
// not show that the connection moved; reading 8 instead of 7 does.
TEST_P(ServerForms, ReconnectingAConnectedDatabaseGoesToTheNewName) {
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

// The version's name replaces the numeric index at the end of each test name, so a failure tells
// which server it concerns.
INSTANTIATE_TEST_SUITE_P(Versions, ServerForms, ::testing::Values(test::Engine::Firebird3, test::Engine::Firebird4),
                         [](const auto& AInfo) { return test::VersionName(AInfo.param); });

}  // namespace
}  // namespace sarvonite
