#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "database/BremDBUtility.h"
#include "database/FbClient.h"
#include "platform/Files.h"
#include "publication/DariziziRodorConnection.h"
#include "support/Environment.h"
#include "support/ExceptionMatchers.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "publication/ServedArchive.h"

namespace sarvonite {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using test::TempDir;

std::vector<int32_t> Ids(const TSarvoniteLogList& AList) {
    std::vector<int32_t> ids;
    for (const auto& data : AList) ids.push_back(data->Id());
    return ids;
}

TEST(TDariziziRodorConnection, LoadLogsReadsThePendingAlbumsCommittedBeforeEachCall) {
    TempDir dir;
    test::CreateArchive(dir / "a.fdb",
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM');"
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');"
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (3, 'SLAVE');");
    TDariziziRodorConnection connection;
    connection.Connect(dir / "a.fdb");
    TSarvoniteLogList first;
    EXPECT_TRUE(connection.LoadLogs(first));
    EXPECT_EQ(Ids(first), (std::vector<int32_t>{1, 2}));

    // What others commit in between is seen by the next call.
    test::ExecSql(dir / "a.fdb", {"UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = 1",
                                  "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4, 'ALBUM')"});
    TSarvoniteLogList second;
    EXPECT_TRUE(connection.LoadLogs(second));
    EXPECT_EQ(Ids(second), (std::vector<int32_t>{2, 4}));

    test::ExecSql(dir / "a.fdb", {"UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP"});
    TSarvoniteLogList third;
    third.push_back(std::make_unique<TSarvoniteLogData>());
    EXPECT_FALSE(connection.LoadLogs(third));
    EXPECT_EQ(third.size(), 1u);
    test::ExecSql(dir / "a.fdb", {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (5, 'ALBUM')"});
    TSarvoniteLogList fourth;
    EXPECT_TRUE(connection.LoadLogs(fourth));
    EXPECT_EQ(Ids(fourth), (std::vector<int32_t>{5}));
}

#ifdef _WIN32
// A name with letters that no single code page holds reaches the client whole: on Windows it is
// not turned into the ANSI code page's look-alikes ("Lodz"), which could name another file. (A
// Linux client in the C locale refuses such a name: it recodes names from the locale's ASCII.)
TEST(TDariziziRodorConnection, AnArchiveNameThatNoCodePageHoldsIsOpenedWhole) {
    TempDir dir;
    std::filesystem::create_directory(std::filesystem::u8path(dir / "Łódź ΑΒΓ"));
    const std::string archive = dir / "Łódź ΑΒΓ" + PathDelim + "a.fdb";
    test::CreateArchive(archive, "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');");
    TDariziziRodorConnection connection;
    connection.Connect(archive);
    TSarvoniteLogList logs;
    EXPECT_TRUE(connection.LoadLogs(logs));
    EXPECT_EQ(Ids(logs), std::vector<int32_t>{1});
}
#endif

// A transaction of the test's own on the archive, left uncommitted until Commit.
class Writer {
public:
    explicit Writer(const std::string& AFileName) {
        FDatabase.SetDatabaseName(AFileName);
        FDatabase.Params() = {"user_name=SYSDBA", "password=" + std::string(test::FirebirdServer::Password)};
        FDatabase.Open();
        FTransaction.SetDefaultDatabase(&FDatabase);
        FTransaction.SetParams({"concurrency", "nowait"});
        FTransaction.StartTransaction();
    }
    void Run(const std::string& AStatement) {
        TIBSQL statement;
        statement.SetDatabase(&FDatabase);
        statement.SetTransaction(&FTransaction);
        statement.SetSQL({AStatement});
        statement.ExecQuery();
    }
    void Commit() { FTransaction.Commit(); }

private:
    TIBDatabase FDatabase;
    TIBTransaction FTransaction;
};

TEST(TDariziziRodorConnection, AChangeNotYetCommittedNeitherShowsNorHoldsThePollBack) {
    TempDir dir;
    test::CreateArchive(dir / "a.fdb",
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');"
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM');");
    TDariziziRodorConnection connection;
    connection.Connect(dir / "a.fdb");
    TSarvoniteLogList first;
    connection.LoadLogs(first);
    Writer tool(dir / "a.fdb");
    tool.Run("UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = 1");
    tool.Run("INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (3, 'ALBUM')");
    // Read as last committed, at once: no wait for the lock on row 1, and no conflict.
    TSarvoniteLogList during;
    EXPECT_NO_THROW(connection.LoadLogs(during));
    EXPECT_EQ(Ids(during), (std::vector<int32_t>{1, 2}));
    tool.Commit();
    TSarvoniteLogList after;
    connection.LoadLogs(after);
    EXPECT_EQ(Ids(after), (std::vector<int32_t>{2, 3}));
}

using test::Scalar;

TEST(TDariziziRodorConnection, ItsOpenTransactionHoldsBackNoGarbageCollection) {
    TempDir dir;
    test::CreateArchive(dir / "a.fdb",
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');"
                        "INSERT INTO SARVONITELOG(ID, TIPOINVIO, DATAORATRANSF) VALUES (2, 'ALBUM', CURRENT_TIMESTAMP);");
    TDariziziRodorConnection connection;
    connection.Connect(dir / "a.fdb");
    TSarvoniteLogList logs;
    connection.LoadLogs(logs);
    const int32_t next = Scalar(dir / "a.fdb", "SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE");
    // Another program changes the archive again and again while the service polls.
    for (int i = 0; i < 50; ++i) {
        test::ExecSql(dir / "a.fdb", {"UPDATE SARVONITELOG SET NOTE = '" + std::to_string(i) + "' WHERE ID = 2"});
        TSarvoniteLogList polled;
        connection.LoadLogs(polled);
        ASSERT_EQ(Ids(polled), std::vector<int32_t>{1});
    }
    for (const char* marker : {"MON$OLDEST_TRANSACTION", "MON$OLDEST_ACTIVE", "MON$OLDEST_SNAPSHOT"}) {
        EXPECT_GT(Scalar(dir / "a.fdb", std::string("SELECT ") + marker + " FROM MON$DATABASE"), next) << marker;
    }
}

std::string ArchiveDdl() { return test::ReadFile(test::SourceFile("db/archive.sql")) + "\n"; }

// The archive with row numbers of 64 bits.
std::string WideIds() {
    std::string ddl = ArchiveDdl();
    const std::string narrow = "ID                INTEGER";
    return ddl.replace(ddl.find(narrow), narrow.size(), "ID                BIGINT  ");
}

TEST(TDariziziRodorConnection, ARowThatCannotBeReadWholeFailsTheReadUntilItIsMended) {
    const struct {
        const char* name;
        std::string ddl;      // the archive's DDL
        std::string row;      // the row that cannot be read
        std::string message;  // what the read says of it
        std::string mend;     // what makes it readable, and the rows read then
        std::vector<int32_t> ids;
    } cases[] = {
        {"a value that is no number where the record wants one",
         ArchiveDdl() + "ALTER TABLE SARVONITELOG ALTER IDITEMPHOTO TYPE VARCHAR(20);",
         "INSERT INTO SARVONITELOG(ID, IDITEMPHOTO, TIPOINVIO) VALUES (2, 'photo-7', 'ALBUM');",
         "'photo-7' is not a valid integer value", "UPDATE SARVONITELOG SET IDITEMPHOTO = '7' WHERE ID = 2", {1, 2}},
        // Cut to 32 bits it would name row 2.
        {"a row number beyond 32 bits", WideIds(),
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4294967298, 'ALBUM');",
         "Field \"ID\" holds 4294967298, beyond a 32-bit integer", "DELETE FROM SARVONITELOG WHERE ID > 2", {1}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::CreateDatabase(dir / "a.fdb", {}, c.ddl + "\nINSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');\n" + c.row);
        TDariziziRodorConnection connection;
        connection.Connect(dir / "a.fdb");
        // A failed poll ends its transaction and cursor: the next one fails the same way, not for
        // a cursor left open.
        for (int attempt = 0; attempt < 2; ++attempt) {
            TSarvoniteLogList list;
            EXPECT_THAT([&] { connection.LoadLogs(list); },
                        ::testing::Throws<EIBError>(::testing::AllOf(test::IsNotA<EIBInterBaseError>(),
                                                                     test::MessageIs(c.message))))
                << c.name;
        }
        test::ExecSql(dir / "a.fdb", {c.mend});
        TSarvoniteLogList list;
        EXPECT_TRUE(connection.LoadLogs(list)) << c.name;
        EXPECT_EQ(Ids(list), c.ids) << c.name;
    }
}

// A failed poll ends its transaction, which a good one keeps open, and never by a commit:
// every commit fails here, but for the test's own, and is counted by a generator, which no
// rollback undoes.
TEST(TDariziziRodorConnection, AFailedPollEndsItsTransactionWithoutACommit) {
    TempDir dir;
    test::CreateDatabase(dir / "a.fdb", {},
                         test::NoCommitSql() + WideIds() + "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');\n");
    // The transactions of the other attachments than the one asking: the service's.
    const std::string open = "SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A ON "
                             "A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE A.MON$SYSTEM_FLAG = 0 AND "
                             "A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
    const std::string commits = "SELECT GEN_ID(COMMITS, 0) FROM RDB$DATABASE";
    {
        TDariziziRodorConnection connection;
        connection.Connect(dir / "a.fdb");
        TSarvoniteLogList logs;
        EXPECT_TRUE(connection.LoadLogs(logs));
        EXPECT_EQ(Scalar(dir / "a.fdb", open), 1);
        // A row that cannot be read: each poll fails, and ends its transaction.
        test::ExecSql(dir / "a.fdb", {test::NoCommitSetup, "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4294967298, 'ALBUM')"});
        for (int attempt = 0; attempt < 2; ++attempt) {
            TSarvoniteLogList failed;
            EXPECT_THROW(connection.LoadLogs(failed), EIBError);
            EXPECT_EQ(Scalar(dir / "a.fdb", open), 0) << attempt;
        }
        EXPECT_EQ(Scalar(dir / "a.fdb", commits), 0);
    }
    EXPECT_EQ(Scalar(dir / "a.fdb", commits), 0);
}

// The client's rollback made to fail after it has rolled back, as a client's does whose connection
// broke on the way: it reports FailingRollback::Reported.
struct FailingRollback {
    static inline decltype(&::isc_rollback_transaction) Real = nullptr;
    static inline ISC_STATUS Reported = 0;

    static ISC_STATUS ISC_EXPORT Rollback(ISC_STATUS* AStatus, isc_tr_handle* ATransaction) {
        Real(AStatus, ATransaction);
        AStatus[0] = isc_arg_gds;
        AStatus[1] = Reported;
        AStatus[2] = isc_arg_end;
        return Reported;
    }

    explicit FailingRollback(ISC_STATUS AReported) {
        Real = ibx::FbClient().isc_rollback_transaction;
        Reported = AReported;
        ibx::FbClientEntries().isc_rollback_transaction = Rollback;
    }
    ~FailingRollback() { ibx::FbClientEntries().isc_rollback_transaction = Real; }
};

// A failed poll whose rollback fails too closes the connection, which the next poll opens
// again. The rollback's word that the connection is lost is the one raised; any other failure
// of it leaves the poll's own.
TEST(TDariziziRodorConnection, AFailedPollWhoseRollbackFailsTooClosesTheConnection) {
    const struct {
        ISC_STATUS rollback;
        bool lost;
    } cases[] = {{isc_net_read_err, true}, {isc_bad_trans_handle, false}};
    const std::string attached = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                                 "MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
    for (const auto& c : cases) {
        TempDir dir;
        // A row that cannot be read: the poll fails.
        test::CreateDatabase(dir / "a.fdb", {}, WideIds() + "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4294967298, 'ALBUM');\n");
        TDariziziRodorConnection connection;
        connection.Connect(dir / "a.fdb");
        ASSERT_EQ(Scalar(dir / "a.fdb", attached), 1);
        bool lost = false;
        std::string message;
        {
            FailingRollback failing(c.rollback);
            TSarvoniteLogList logs;
            try {
                connection.LoadLogs(logs);
            } catch (const EIBInterBaseError& e) {
                lost = e.ConnectionLost();
                message = e.Message();
            } catch (const EIBError& e) {
                message = e.Message();
            }
        }
        EXPECT_EQ(lost, c.lost) << message;
        EXPECT_EQ(message.find("4294967298") != std::string::npos, !c.lost) << message;
        EXPECT_EQ(Scalar(dir / "a.fdb", attached), 0) << c.rollback;
    }
}

// Archives of a server (here one where nobody listens, which refuses at once) are opened a few
// at a time, embedded ones in turn, beside the caller; every name gets its own result, once.
TEST(DatabaseArchives, OpenEachGivesEachNameItsOwnResultServedOrNot) {
    TempDir dir;
    test::CreateArchive(dir / "a.fdb");
    test::CreateArchive(dir / "b.fdb");
    const std::string refused = "127.0.0.1/1:archivio";
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(i % 5 == 3 ? dir / "missing.fdb" : i % 5 == 4 ? refused : dir / (i % 2 ? "a.fdb" : "b.fdb"));
    }
    std::mutex lock;
    std::condition_variable done;
    std::vector<TOpening> openings(names.size());
    std::vector<int> results(names.size());
    size_t count = 0;
    DatabaseArchives().OpenEach(names, [&](size_t AIndex, TOpening AOpening) {
        std::lock_guard<std::mutex> guard(lock);
        openings[AIndex] = std::move(AOpening);
        ++results[AIndex];
        ++count;
        done.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(60), [&] { return count == names.size(); }));
    }
    EXPECT_EQ(results, std::vector<int>(names.size(), 1));
    for (size_t i = 0; i < names.size(); ++i) {
        if (i % 5 >= 3) {
            EXPECT_FALSE(openings[i].archive) << i;
            EXPECT_THAT([&] { std::rethrow_exception(openings[i].failure); },
                        ::testing::Throws<EIBInterBaseError>(test::MessageIs(::testing::HasSubstr(
                            "Database: " + (i % 5 == 3 ? dir / "missing.fdb" : refused)))))
                << i;
        } else {
            ASSERT_TRUE(openings[i].archive) << i;
            EXPECT_FALSE(openings[i].failure) << i;
            EXPECT_EQ(openings[i].archive->DatabaseName(), names[i]);
            TSarvoniteLogList logs;
            EXPECT_FALSE(openings[i].archive->LoadLogs(logs)) << i;
        }
    }
}

TEST(TDariziziRodorConnection, ConnectRaisesForAnArchiveThatCannotBeOpened) {
    TempDir dir;
    TDariziziRodorConnection connection;
    EXPECT_THROW(connection.Connect(dir / "missing.fdb"), EIBInterBaseError);
}

TEST(TDariziziRodorConnection, TwoArchivesWhoseDatiIniNameTheSameServerAndAliasAreTheSameDatabase) {
    TempDir dir;
    test::CreateArchive(dir / "shared.fdb", "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');");
    test::FirebirdServer server({{"archivio", dir / "shared.fdb"}});
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    TempDir rossi, bianchi;
    for (const TempDir* folder : {&rossi, &bianchi}) {
        test::WriteFile(*folder / "dati.ini", "[CONFIG]\nNome Server=" + server.Host() + "\nAlias=archivio\n");
    }
    TDariziziRodorConnection first, second;
    first.Connect(rossi / "rossi.fdb");
    second.Connect(bianchi / "bianchi.fdb");
    EXPECT_TRUE(first.SameDatabase(second));
    TSarvoniteLogList list;
    EXPECT_TRUE(second.LoadLogs(list));
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{1}));
}

using test::Engines;
using test::VersionName;
using test::ServedArchive;

TEST(TDariziziRodorConnection, OnEveryServerGarbageCollectionIsHeldBackAtMostUntilTheTransactionIsRenewed) {
    for (const test::Engine engine : Engines()) {
        ServedArchive archive(engine, "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');"
                                      "INSERT INTO SARVONITELOG(ID, TIPOINVIO, DATAORATRANSF) VALUES (2, 'ALBUM', CURRENT_TIMESTAMP);");
        TDariziziRodorConnection connection;
        connection.Connect(archive.FileName());
        TSarvoniteLogList logs;
        connection.LoadLogs(logs);
        const int32_t next = archive.Database("MON$NEXT_TRANSACTION");
        // Another program changes the archive again and again while the service polls.
        for (int i = 0; i < 20; ++i) {
            test::ExecSql(archive.server.Remote(archive.dir / "a.fdb"),
                          {"UPDATE SARVONITELOG SET NOTE = '" + std::to_string(i) + "' WHERE ID = 2"});
            TSarvoniteLogList polled;
            connection.LoadLogs(polled);
            ASSERT_EQ(Ids(polled), std::vector<int32_t>{1}) << VersionName(engine);
        }
        // Firebird 3 counts the read-only read-committed transaction committed from its start;
        // Firebird 4's read consistency keeps its snapshot until it ends.
        const bool holds = engine == test::Engine::Firebird4;
        EXPECT_EQ(archive.Database("MON$OLDEST_SNAPSHOT") <= next, holds) << VersionName(engine);
        const int32_t before = archive.Database("MON$NEXT_TRANSACTION");
        const int32_t kept = archive.Kept();
        connection.Renew();
        TSarvoniteLogList renewed;
        connection.LoadLogs(renewed);
        EXPECT_EQ(Ids(renewed), std::vector<int32_t>{1}) << VersionName(engine);
        EXPECT_GT(archive.Database("MON$OLDEST_SNAPSHOT"), before) << VersionName(engine);
        // A transaction of its own start, which its polls measure garbage by.
        EXPECT_GT(archive.Kept(), kept) << VersionName(engine);
    }
}

}  // namespace
}  // namespace sarvonite
