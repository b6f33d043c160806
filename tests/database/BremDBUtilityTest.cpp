/*
 * Checks how a database name is built from settings, how servers are told from local files, and
 * how connections, transactions and generators behave. The first tests work on names and
 * parameters without opening a database, mostly as tables of cases in which each failure prints
 * its input. Those on the EmbeddedDatabase fixture work with real database files in a temporary
 * folder. Several place a dati.ini beside the archive, because its [CONFIG] section can redirect
 * the connection to another database.
 */
#include "database/BremDBUtility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/Files.h"
#include "support/Environment.h"
#include "support/ExceptionMatchers.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::Throws;
using ::testing::ThrowsMessage;
using test::TempDir;

// The members stand in the order in which the rows of the table fill them: five inputs, then the
// expected name.
struct NameCase {
    std::string server, letter, path, alias, file, expected;
};

// The rows fix which input wins. With a server, an alias beats letter, path and file: "srvdati"
// and "archivio" give "srvdati:archivio". Without a server the alias is ignored. A server and a
// letter rebuild the file name as a network path, so Z:\Rossi\archivio.fdb with letter "z" becomes
// \\srvdati\z:\Rossi\archivio.fdb: the drive matches in either case, and the letter is kept as
// typed. A network path without a server gets a colon after its share, unless one is there
// already.
TEST(GetIBFileName, BuildsTheDatabaseName) {
    const NameCase cases[] = {
        {"srvdati", "E", R"(D:\Dati\user.fdb)", "archivio", R"(E:\Archivi\a.fdb)", "srvdati:archivio"},
        {"", "", R"(D:\Dati\User\user.fdb)", "", "", R"(D:\Dati\User\user.fdb)"},
        {"", "", R"(\\srvdati\D\Dati\User\user.fdb)", "", "", R"(\\srvdati\D:\Dati\User\user.fdb)"},
        {"", "", R"(\\srvdati\D:\Dati\User\user.fdb)", "", "", R"(\\srvdati\D:\Dati\User\user.fdb)"},
        {"", "", "", "", R"(Z:\Rossi\archivio.fdb)", R"(Z:\Rossi\archivio.fdb)"},
        {"", "", "", "", R"(\\srvdati\Archivi\Rossi\archivio.fdb)", R"(\\srvdati\Archivi:\Rossi\archivio.fdb)"},
        {"", "", "", "", R"(\\srvdati\E$\Archivi\archivio.fdb)", R"(\\srvdati\E$:\Archivi\archivio.fdb)"},
        {"srvdati", "", R"(D:\Dati\User\user.fdb)", "", "", R"(\\srvdati\D:\Dati\User\user.fdb)"},
        {"srvdati", "e", R"(E:\Dati\User\user.fdb)", "", "", R"(\\srvdati\e:\Dati\User\user.fdb)"},
        {"srvdati", "E", "", "", R"(E:\Archivi\Rossi\archivio.fdb)", R"(\\srvdati\E:\Archivi\Rossi\archivio.fdb)"},
        {"srvdati", "z", "", "", R"(Z:\Rossi\archivio.fdb)", R"(\\srvdati\z:\Rossi\archivio.fdb)"},
        {"srvdati", "E", "", "", R"(\\nas01\Archivi\Rossi\archivio.fdb)", R"(\\srvdati\E:\Rossi\archivio.fdb)"},
        {"srvdati", "E", "", "", R"(E:\archivio.fdb)", R"(\\srvdati\E:\\archivio.fdb)"},
        {"", "", "", "", R"(\\srvdati\Archivi\archivio.fdb)", R"(\\srvdati\Archivi:\\archivio.fdb)"},
        // Further edges.
        {"", "", "", "archivio", "/srv/a.fdb", "/srv/a.fdb"},                // an alias needs a server
        {"srvdati", "E", "", "", "", R"(\\srvdati\E:\\)"},                    // the settings-file case: no file
        {"", "", "", "", R"(\\?\C:\Dati\a.fdb)", R"(\\?\C:\Dati\a.fdb)"},      // extended-length local path
        {"", "", "", "", R"(\\?\UNC\srv\share\a.fdb)", R"(\\?\UNC:\srv\share\a.fdb)"},
        {"", "", "", "", "", ""},
        {"", "", "", "", "/var/archivi/rossi.fdb", "/var/archivi/rossi.fdb"},  // "/" is no separator
        {"localhost/3050", "", "", "/var/a b/x.fdb", "", "localhost/3050:/var/a b/x.fdb"},
        {"srvdati", "E", "", "", R"(D:\Archivi\a.fdb)", R"(\\srvdati\E:\D:\Archivi\a.fdb)"},  // another drive stays
        {"srvdati", "", R"(\\nas\Arc\Rossi\a.fdb)", "", "", R"(\\srvdati\\\nas\Arc\Rossi\a.fdb)"},
    };
    // Each row starts from a new info object, so no field carries over from the row before.
    for (const auto& c : cases) {
        TDBConnectionInfo info;
        info.NomeServer = c.server;
        info.LetteraDiscoServer = c.letter;
        info.PercorsoDatabase = c.path;
        info.Alias = c.alias;
        info.FileName = c.file;
        EXPECT_EQ(info.GetIBFileName(), c.expected)
            << c.server << "|" << c.letter << "|" << c.path << "|" << c.alias << "|" << c.file;
    }
}

// A server alone does not tell where the file lies on it. Even a file name with a drive, as in the
// second pass, does not stand in for the missing letter or path. The class name is matched as
// well, so an exception of a derived class would not pass.
TEST(GetIBFileName, AServerWithNoWayToTheFileIsIncomplete) {
    for (const std::string file : {"", R"(E:\Archivi\a.fdb)"}) {
        TDBConnectionInfo info;
        info.NomeServer = "srvdati";
        info.FileName = file;
        EXPECT_THAT([&] { info.GetIBFileName(); },
                    Throws<Exception>(AllOf(test::MessageIs("Riferimenti file .ini incompleti (specificare "
                                                            "\"Lettera Disco Server\" o \"PercorsoDatabase\")"),
                                            test::ClassNameIs("Exception"))))
            << file;
    }
}

// The file is written to show how keys are found: [config] answers to "CONFIG", "nome server" is
// matched regardless of case, and the blanks around the equals sign are dropped. The Alias under
// [OTHER] must not leak in, so the old alias ends up empty.
TEST(TDBConnectionInfo, LoadingReplacesTheFourServerFieldsOnly) {
    TempDir dir;
    test::WriteFile(dir / "dati.ini",
                    "[OTHER]\nAlias=no\n[config]\nnome server=srv\nPercorsoDatabase=D:\\x.fdb\n"
                    "Lettera Disco Server = E\nUnused=1\n");
    TDBConnectionInfo info;
    info.FileName = "keep";
    info.Alias = "old";
    info.LoadFromIniFile(dir / "dati.ini", "CONFIG");
    EXPECT_EQ(info.FileName, "keep");
    EXPECT_EQ(info.NomeServer, "srv");
    EXPECT_EQ(info.PercorsoDatabase, "D:\\x.fdb");
    EXPECT_EQ(info.LetteraDiscoServer, "E");
    EXPECT_EQ(info.Alias, "");

    // A missing file is no error: it empties the four server fields just as a file without those
    // keys would, and FileName stays.
    info.LoadFromIniFile(dir / "missing.ini", "CONFIG");
    EXPECT_EQ(info.NomeServer, "");
    EXPECT_EQ(info.PercorsoDatabase, "");
    EXPECT_EQ(info.LetteraDiscoServer, "");
    EXPECT_EQ(info.FileName, "keep");
}

// Archives reached through a server are opened a few at a time, the others in turn.
TEST(ThroughServer, IsWhatTheNameHandedToTheClientSays) {
    // A row without settings passes its name as it stands, which may be a server form or a local
    // path. A row with settings shows that dati.ini decides: the same a.fdb counts as served with
    // a server and an alias, and as local with a path alone.
    const struct {
        const char* datiIni;  // none when null
        std::string file;
        bool served;
    } cases[] = {
        {nullptr, "/dati/a.fdb", false},
        {nullptr, R"(C:\Dati\a.fdb)", false},
        {nullptr, "srv:/dati/a.fdb", true},
        {nullptr, "srv/3051:/dati/a.fdb", true},
        {nullptr, R"(\\srv\Dati\a.fdb)", true},
        {"[CONFIG]\nPercorsoDatabase=/altrove/a.fdb\n", "a.fdb", false},
        {"[CONFIG]\nNome Server=srv\nAlias=archivio\n", "a.fdb", true},
        {"[CONFIG]\nNome Server=srv\nPercorsoDatabase=D:\\Dati\\a.fdb\n", "a.fdb", true},
        // Incomplete: the connection says so; nothing to wait for meanwhile.
        {"[CONFIG]\nNome Server=srv\n", "a.fdb", false},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps the dati.ini of one case from affecting the next.
        TempDir dir;
        std::string file = c.file;
        if (c.datiIni) {
            test::WriteFile(dir / "dati.ini", c.datiIni);
            // The archive has to lie in the folder of the dati.ini for the settings to apply; the
            // file itself is not created, since the answer comes from the name.
            file = dir / c.file;
        }
        EXPECT_EQ(ThroughServer(file), c.served) << file << " " << (c.datiIni ? c.datiIni : "");
    }
}

// Archives of one server are polled together, apart from those of every other server.
TEST(ServerOf, NamesTheServerOfEachFormAndNoneForALocalFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dati/a.fdb", ""},          {R"(C:\Dati\a.fdb)", ""},      {"a.fdb", ""},
        {"srv:/dati/a.fdb", "srv"},   {"srv/3051:/dati/a.fdb", "srv/3051"},
        {"127.0.0.1/1:archivio", "127.0.0.1/1"},                 {R"(\\srv\D:\Dati\a.fdb)", "srv"},
        {"srv:archivio", "srv"},
    };
    for (const auto& [name, server] : cases) EXPECT_EQ(ServerOf(name), server) << name;
}

// Options are numbers from 1 to 20, and others are dropped without an error: of 20, 7, 2, 0, 21,
// 99 and -1, three remain. They come out as 2, 7, 20, whatever the order in which they were given.
TEST(FillTransactionParams, AppendsTheClientNamesInAscendingOrder) {
    TIBTransaction transaction;
    FillTransactionParams(transaction, {20, 7, 2, 0, 21, 99, -1});
    EXPECT_EQ(transaction.Params(),
              (std::vector<std::string>{"isc_tpb_concurrency", "isc_tpb_nowait", "isc_tpb_no_auto_undo"}));
    // The name at index i belongs to option i + 1, so the order of this list is part of what is
    // tested.
    const std::vector<std::string> names = {
        "consistency", "concurrency",  "shared",         "protected",   "exclusive",      "wait",          "nowait",
        "read",        "write",        "lock_read",      "lock_write",  "verb_time",      "commit_time",   "ignore_limbo",
        "read_committed", "autocommit", "rec_version",   "no_rec_version", "restart_requests", "no_auto_undo"};
    TIBTransaction all;
    TTransactionOptions options;
    for (int i = 1; i <= 20; ++i) options.insert(i);
    FillTransactionParams(all, options);
    // An assertion that ends the test on failure, because the loop below indexes Params by
    // position and would otherwise read past a shorter list.
    ASSERT_EQ(all.Params().size(), 20u);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(all.Params()[i], "isc_tpb_" + names[i]);

    // No options means no parameters at all: nothing is added as a default.
    TIBTransaction none;
    FillTransactionParams(none, {});
    EXPECT_TRUE(none.Params().empty());
}

// Both variables are set or unset for the span of one pass, and the functions are called while
// they hold. The first row has neither and expects the built-in values; the second has both and
// expects them unchanged.
TEST(Credentials, ComeFromTheClientEnvironmentOrTheDefaults) {
    struct Case {
        std::optional<std::string> user, password;  // no value: unset
        const char* expectedUser;
        const char* expectedPassword;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "SYSDBA", "plumtrove"},
        {"PUBLISHER", "s3cret", "PUBLISHER", "s3cret"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv user("ISC_USER", c.user);
        test::ScopedEnv password("ISC_PASSWORD", c.password);
        EXPECT_EQ(DBUserName(), c.expectedUser);
        EXPECT_EQ(DBPassword(), c.expectedPassword);
    }
}

// GoogleTest makes a new fixture object for each test, so the tests do not see each other's files.
class EmbeddedDatabase : public ::testing::Test {
protected:
    // Belongs to the fixture and so outlives the databases that a test body declares: they are
    // destroyed before the folder object is.
    TempDir dir;
};

TEST_F(EmbeddedDatabase, ConnectDatabaseFileOpensAPlainPathAndIgnoresAFolderNamedDatiIni) {
    test::CreateArchive(dir / "archivio.fdb");
    // A folder of that name exists but holds no settings. The check for an override has to tell
    // files from folders, or this connection would fail or be redirected.
    std::filesystem::create_directory(dir / "dati.ini");
    TIBDatabase database;
    ConnectDatabaseFile(database, dir / "archivio.fdb");
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(database.DatabaseName(), dir / "archivio.fdb");
    EXPECT_FALSE(database.LoginPrompt());
    // Compared as a whole list, so the order of the parameters and the absence of others are
    // checked too.
    EXPECT_EQ(database.Params(),
              (std::vector<std::string>{"user_name=SYSDBA", "password=plumtrove", "connect_timeout=10"}));
}

// The keys under [ALTRO] would lead to a server called "nowhere" if the section were not checked.
// The unchanged name shows that the plain path was used.
TEST_F(EmbeddedDatabase, ADatiIniWithoutItsSectionIsNoOverride) {
    test::CreateArchive(dir / "archivio.fdb");
    test::WriteFile(dir / "dati.ini", "[ALTRO]\nNome Server=nowhere\nAlias=x\n");
    TIBDatabase database;
    ConnectDatabaseFile(database, dir / "archivio.fdb");
    EXPECT_EQ(database.DatabaseName(), dir / "archivio.fdb");
}

TEST_F(EmbeddedDatabase, ADatiIniOverridesTheFileName) {
    test::CreateArchive(dir / "elsewhere.fdb");
    std::filesystem::create_directory(dir / "a");
    // The slash binds tighter than the plus: the folder path is joined first, and the delimiter
    // and file name are then appended as text. The second argument works the same way, with the
    // path put between the key and the line end.
    test::WriteFile(dir / "a" + PathDelim + "dati.ini", "[CONFIG]\nPercorsoDatabase=" + dir / "elsewhere.fdb" + "\n");
    TIBDatabase database;
    ConnectDatabaseFile(database, dir / "a" + PathDelim + "archivio.fdb");  // need not exist: the override names the database
    EXPECT_EQ(database.DatabaseName(), dir / "elsewhere.fdb");
    EXPECT_TRUE(database.Connected());
}

TEST_F(EmbeddedDatabase, AFailedConnectLeavesTheDatabaseClosedWithNewParams) {
    TIBDatabase database;
    // A leftover from an earlier use of the object. The parameters are replaced before the
    // attempt, so even a failed connection no longer holds the old user.
    database.Params() = {"user_name=OLD"};
    EXPECT_THROW(ConnectDatabaseFile(database, dir / "missing.fdb"), EIBInterBaseError);
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(database.Params()[0], "user_name=SYSDBA");

    // The second way to fail: here no database name can be built, because the server has neither
    // alias, letter nor path. The database has to stay closed in this case as well.
    TDBConnectionInfo incomplete;
    incomplete.NomeServer = "srv";
    EXPECT_THROW(ConnectDatabase(database, incomplete), Exception);
    EXPECT_FALSE(database.Connected());
}

// The error has to help find the database without giving away the login. The password is set to a
// text that is easy to search for, and each message is checked to end with the name that was tried
// and not to contain that text.
TEST_F(EmbeddedDatabase, AFailedConnectNamesTheDatabaseItTriedAndNeverThePassword) {
    const std::string password = "s3cr3t-marker";
    test::ScopedEnv secret("ISC_PASSWORD", password);
    // A server where none listens, reached through a dati.ini; and a plain path.
    test::WriteFile(dir / "dati.ini", "[CONFIG]\nNome Server=127.0.0.1/1\nAlias=archivio\n");
    // An empty second member stands for the file's own path. The first file lies beside the
    // dati.ini and is redirected to the server; the second lies in a folder that does not exist,
    // so no settings apply and the plain path is reported.
    const std::pair<std::string, std::string> cases[] = {{dir / "a.fdb", "127.0.0.1/1:archivio"},
                                                         {dir / "nowhere" + PathDelim + "a.fdb", ""}};
    for (const auto& [file, named] : cases) {
        const std::string tried = named.empty() ? file : named;
        TIBDatabase database;
        EXPECT_THAT([&] { ConnectDatabaseFile(database, file); },
                    Throws<EIBInterBaseError>(test::MessageIs(AllOf(::testing::EndsWith("\r\nDatabase: " + tried),
                                                                    ::testing::Not(::testing::HasSubstr(password))))))
            << file;
    }
}

// The two archives differ by one row, so the data read at the end tells which one is open. A
// connection that stayed on the first archive would find no row with ID 2.
TEST_F(EmbeddedDatabase, ConnectDatabaseClosesAnOpenConnectionFirst) {
    test::CreateArchive(dir / "one.fdb");
    test::CreateArchive(dir / "two.fdb", "INSERT INTO SARVONITELOG(ID) VALUES (2);");
    TIBDatabase database;
    ConnectDatabaseFile(database, dir / "one.fdb");
    TDBConnectionInfo info;
    info.PercorsoDatabase = dir / "two.fdb";
    ConnectDatabase(database, info);
    EXPECT_EQ(database.DatabaseName(), dir / "two.fdb");
    // A step of 0 reads the generator without moving it. It is still 0 because the row was
    // inserted with an explicit ID.
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 0), 0);
    // Declared before the statement that points to it, so it is destroyed after the statement.
    auto transaction = NewTransaction(database, {});
    TIBSQL statement;
    statement.SetDatabase(&database);
    statement.SetTransaction(transaction.get());
    statement.SetSQL({"SELECT ID FROM SARVONITELOG"});
    statement.ExecQuery();
    // The query stands on its first row once executed, so the field can be read without a call to
    // Next.
    EXPECT_EQ(statement.FieldByName("ID").AsInteger(), 2);
}

// The transaction comes back already running and bound to the database, so a caller can execute
// statements at once. Options 2 and 7 become concurrency and nowait, the same names that
// FillTransactionParams gives.
TEST_F(EmbeddedDatabase, NewTransactionIsStartedWithItsOptions) {
    test::CreateArchive(dir / "a.fdb");
    TIBDatabase database;
    ConnectDatabaseFile(database, dir / "a.fdb");
    auto transaction = NewTransaction(database, {2, 7});
    EXPECT_TRUE(transaction->InTransaction());
    EXPECT_EQ(transaction->DefaultDatabase(), &database);
    EXPECT_EQ(transaction->Params(), (std::vector<std::string>{"isc_tpb_concurrency", "isc_tpb_nowait"}));
}

TEST_F(EmbeddedDatabase, GetGeneratorValueStepsAndCommitsAndRefusesValuesBeyond32Bits) {
    test::CreateArchive(dir / "a.fdb");
    TIBDatabase database;
    ConnectDatabaseFile(database, dir / "a.fdb");
    // The result is the value after the step: 0 + 1 gives 1, 1 + 10 gives 11, and 11 - 12 gives
    // -1. Negative steps and results are accepted.
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 1), 1);
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 10), 11);
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, -12), -1);
    // A number cut to 32 bits could be one that a row already has.
    test::ExecSql(dir / "a.fdb", {"SET GENERATOR IDSARVONITELOGCOUNTER TO 4294967300"});
    // The step reaches 4294967301, which cut to 32 bits would be 5, a plausible row number. The
    // call has to throw instead of returning it.
    EXPECT_THAT([&] { GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 1); },
                ThrowsMessage<EIBError>("Field \"VALORE\" holds 4294967301, beyond a 32-bit integer"));
    // Placed one below the limit, so that the step lands on 2147483647, the largest value that
    // still fits.
    test::ExecSql(dir / "a.fdb", {"SET GENERATOR IDSARVONITELOGCOUNTER TO 2147483646"});
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 1), 2147483647);

    // Committed: another connection sees the step.
    TIBDatabase other;
    ConnectDatabaseFile(other, dir / "a.fdb");
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", other, 0), 2147483647);
    // One more step passes the 32-bit limit by one and is refused, right after the largest value
    // was accepted.
    EXPECT_THROW(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 1), EIBError);

    // An unknown generator is refused by the database engine, hence the engine's own error class.
    EXPECT_THROW(GetGeneratorValue("NO_SUCH_GENERATOR", database, 1), EIBInterBaseError);
    database.Close();
    // The last call runs on a closed database: it has to throw, and not open the connection again
    // by itself.
    EXPECT_THROW(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 1), EIBError);
}

}  // namespace
}  // namespace sarvonite
