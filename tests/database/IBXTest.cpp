/*
 * Exercises TIBDatabase, TIBTransaction and TIBSQL together on real Firebird databases. The
 * fixture opens a database with one table T and ties a transaction to it; a test then starts the
 * transaction, runs statements, reads the current row by field name, moves on with Next until Eof,
 * and commits or rolls back. Ending the transaction closes open results, and closing the database
 * also undoes uncommitted work and unprepares statements. The tests on character sets and on
 * opening build their own database objects, since they need other columns or an open that fails.
 */
#include "database/IBX.h"
#include "database/BremDBUtility.h"
#include "platform/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/ExceptionMatchers.h"
#include "support/Firebird.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::Throws;
using ::testing::ThrowsMessage;
using Lines = std::vector<std::string>;

class IBX : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateDatabase(dir / "t.fdb", {},
                             "CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, C CHAR(5), V VARCHAR(40), "
                             "B BLOB SUB_TYPE TEXT, S SMALLINT, I INTEGER, L BIGINT, TS TIMESTAMP, D DATE);");
        database.SetDatabaseName(dir / "t.fdb");
        database.Params() = {"user_name=SYSDBA", "password=x"};
        database.Open();
        transaction.SetDefaultDatabase(&database);
    }

    // The statement lives on the heap and the vector holds just its pointer, so references
    // returned earlier stay valid when later calls make the vector grow.
    TIBSQL& Statement(const Lines& ALines, bool AParamCheck = true) {
        auto statement = std::make_unique<TIBSQL>();
        statement->SetDatabase(&database);
        statement->SetTransaction(&transaction);
        statement->SetParamCheck(AParamCheck);
        statement->SetSQL(ALines);
        statements.push_back(std::move(statement));
        return *statements.back();
    }

    // Members are destroyed in reverse order: the statements first, then the transaction and the
    // database they point to, and last the directory holding the file.
    test::TempDir dir;
    TIBDatabase database;
    TIBTransaction transaction;
    std::vector<std::unique_ptr<TIBSQL>> statements;
};

TEST_F(IBX, ReadsEachKindOfColumnAndNullsAsZeroOrEmpty) {
    transaction.StartTransaction();
    // The text that is no ASCII goes as a parameter: a literal reaches a column of no character
    // set as the connection's UTF-8, which Windows reads back in its ANSI code page.
    TIBSQL& insert = Statement({"INSERT INTO T VALUES (1, 'ab', :V, 'long text', -7, 123456, 4294967301,",
                                "  '1899-12-29 06:00:00', '2024-02-29')"});
    insert.ParamByName("V").SetAsString("Caffè 'x'");
    insert.ExecQuery();
    Statement({"INSERT INTO T (K) VALUES (2)"}).ExecQuery();
    TIBSQL& select = Statement({"SELECT * FROM T ORDER BY K"});
    select.ExecQuery();
    ASSERT_FALSE(select.Eof());
    // RecordCount is the number of rows fetched so far, not the size of the result: ExecQuery has
    // already fetched the first of two rows. It becomes 2 after Next and stays 2 at the end.
    EXPECT_EQ(select.RecordCount(), 1);
    // The lookup ignores case, and a CHAR(5) comes back padded, here with three blanks after "ab".
    EXPECT_EQ(select.FieldByName("c").AsString(), "ab   ");
    EXPECT_EQ(select.FieldByName("V").AsString(), "Caffè 'x'");
    EXPECT_EQ(select.FieldByName("B").AsString(), "long text");
    EXPECT_EQ(select.FieldByName("S").AsInteger(), -7);
    EXPECT_EQ(select.FieldByName("I").AsInteger(), 123456);
    // A BIGINT beyond 32 bits would name another row if cut: it is refused, naming itself.
    EXPECT_THAT([&] { select.FieldByName("L").AsInteger(); },
                ThrowsMessage<EIBError>("Field \"L\" holds 4294967301, beyond a 32-bit integer"));
    // 4294967301 is 2^32 + 5, so keeping the low 32 bits would have given 5. As text the value
    // comes out whole.
    EXPECT_EQ(select.FieldByName("L").AsString(), "4294967301");
    EXPECT_EQ(select.FieldByName("I").AsString(), "123456");
    // 06:00 on 29 December 1899 is one day before day 0 plus a quarter of a day forward, written
    // -1.25: the sign belongs to the day and not to the fraction.
    EXPECT_DOUBLE_EQ(select.FieldByName("TS").AsDateTime(), -1.25);
    EXPECT_DOUBLE_EQ(select.FieldByName("D").AsDateTime(), 45351.0);
    EXPECT_FALSE(select.FieldByName("TS").IsNull());
    EXPECT_EQ(select.Fields(0).Name(), "K");

    select.Next();
    ASSERT_FALSE(select.Eof());
    EXPECT_EQ(select.RecordCount(), 2);
    for (const char* name : {"C", "V", "B", "S", "I", "L", "TS", "D"}) {
        EXPECT_TRUE(select.FieldByName(name).IsNull()) << name;
        EXPECT_EQ(select.FieldByName(name).AsString(), "") << name;
    }
    // A null number reads as 0, so IsNull is what tells it from a stored zero.
    EXPECT_EQ(select.FieldByName("I").AsInteger(), 0);
    EXPECT_EQ(select.FieldByName("TS").AsDateTime(), 0);
    select.Next();
    EXPECT_TRUE(select.Eof());
    EXPECT_EQ(select.RecordCount(), 2);
    EXPECT_THROW(select.FieldByName("NOPE"), EIBError);
    select.Close();
    EXPECT_FALSE(select.Open());
    transaction.Commit();
}

TEST_F(IBX, AnEmptyResultIsEofWithNoRecords) {
    transaction.StartTransaction();
    TIBSQL& select = Statement({"SELECT * FROM T"});
    select.ExecQuery();
    // The end is known straight after ExecQuery, without a call to Next, because running the query
    // already tries to fetch the first row.
    EXPECT_TRUE(select.Eof());
    EXPECT_EQ(select.RecordCount(), 0);
    transaction.Rollback();
}

TEST_F(IBX, ParametersTravelAsValuesAndStatementsArePreparedOnce) {
    transaction.StartTransaction();
    TIBSQL& insert = Statement({"INSERT INTO T (K, V, B, I, TS) VALUES (:K, :V, :B, :I, :TS)"});
    // Pasted into the statement, this would close the literal and delete the table's rows. Sent as
    // a value, it must come back character for character.
    const std::string hostile = "x'); DELETE FROM T; --";
    const struct {
        int32_t k;
        std::string v;
        TDateTime ts;
    } rows[] = {{1, hostile, 45000.5}, {2, "", -1.25}, {3, "O'Brien :K", 45000.0 + 1.0 / 86400 + 0.0004 / 86400}};
    for (const auto& row : rows) {
        // The one statement serves the three rows: the parameters get new values before each run
        // and the statement stays prepared between runs.
        insert.ParamByName("K").SetAsInteger(row.k);
        insert.ParamByName("v").SetAsString(row.v);
        insert.ParamByName("B").SetAsString(row.v);
        insert.ParamByName("I").Clear();
        insert.ParamByName("TS").SetAsDateTime(row.ts);
        insert.ExecQuery();
        EXPECT_TRUE(insert.Prepared());
    }
    // K appears twice and so becomes two question marks; a single ParamByName("K") has to fill
    // both. The two conditions are the same, so one row is expected.
    TIBSQL& select = Statement({"SELECT * FROM T WHERE K = :K OR (K = :K)"});
    for (const auto& row : rows) {
        select.ParamByName("K").SetAsInteger(row.k);
        select.ExecQuery();
        ASSERT_EQ(select.RecordCount(), 1);
        EXPECT_EQ(select.FieldByName("V").AsString(), row.v);
        EXPECT_EQ(select.FieldByName("B").AsString(), row.v);
        EXPECT_EQ(select.FieldByName("V").IsNull(), false);
        EXPECT_TRUE(select.FieldByName("I").IsNull());
        select.Next();
        EXPECT_TRUE(select.Eof());
    }
    // Milliseconds are dropped, whole seconds kept.
    select.ParamByName("K").SetAsInteger(3);
    select.ExecQuery();
    EXPECT_DOUBLE_EQ(select.FieldByName("TS").AsDateTime(), 45000.0 + 1.0 / 86400);
    select.ParamByName("K").SetAsInteger(2);
    // The previous result was neither read to its end nor closed; running the statement again must
    // replace it with the new row.
    select.ExecQuery();
    EXPECT_DOUBLE_EQ(select.FieldByName("TS").AsDateTime(), -1.25);
    EXPECT_THROW(select.ParamByName("NOPE"), EIBError);
    transaction.Commit();
}

TEST_F(IBX, WithoutParamCheckTheTextIsUnchanged) {
    transaction.StartTransaction();
    // With the check off the text goes to the server as written. The query below has it on, and
    // there the quotes keep the name from becoming a parameter.
    Statement({"INSERT INTO T (K, V) VALUES (1, ':NOT_A_PARAM')"}, false).ExecQuery();
    TIBSQL& select = Statement({"SELECT V FROM T WHERE V = ':NOT_A_PARAM'"}, true);
    select.ExecQuery();
    EXPECT_EQ(select.FieldByName("V").AsString(), ":NOT_A_PARAM");
    transaction.Commit();
}

TEST_F(IBX, EndingATransactionClosesItsResultsAndTheStatementRunsAgainInTheNext) {
    transaction.StartTransaction();
    Statement({"INSERT INTO T (K) VALUES (1)"}).ExecQuery();
    TIBSQL& select = Statement({"SELECT K FROM T"});
    select.ExecQuery();
    EXPECT_TRUE(select.Open());
    transaction.Commit();
    // Results belong to the transaction, so Commit closes the cursor although the statement itself
    // was not closed.
    EXPECT_FALSE(select.Open());
    EXPECT_FALSE(transaction.InTransaction());
    // With no transaction active the statement refuses to run. The same object works again once
    // the next one starts, without its SQL being set anew.
    EXPECT_THROW(select.ExecQuery(), EIBError);
    transaction.StartTransaction();
    select.ExecQuery();
    EXPECT_EQ(select.FieldByName("K").AsInteger(), 1);
    transaction.Rollback();
    EXPECT_THROW(transaction.Rollback(), EIBError);
}

TEST_F(IBX, DestroyingAnActiveTransactionCommitsIt) {
    {
        // Declared before insert, so insert is destroyed first and the transaction, still active,
        // ends last in its destructor.
        TIBTransaction own;
        own.SetDefaultDatabase(&database);
        own.StartTransaction();
        TIBSQL insert;
        insert.SetDatabase(&database);
        insert.SetTransaction(&own);
        insert.SetSQL({"INSERT INTO T (K) VALUES (9)"});
        insert.ExecQuery();
    }
    transaction.StartTransaction();
    TIBSQL& select = Statement({"SELECT COUNT(*) AS N FROM T"});
    select.ExecQuery();
    // Uncommitted rows are invisible to other transactions, so a count of 1 here proves that the
    // destructor committed rather than rolled back.
    EXPECT_EQ(select.FieldByName("N").AsInteger(), 1);
    transaction.Rollback();
}

TEST_F(IBX, AConnectionOpenedHereWorksOnAnotherThread) {
    transaction.SetParams({"concurrency", "nowait"});
    TIBSQL& select = Statement({"SELECT COUNT(*) AS N FROM T"});
    // Starts at -1 so that a worker that never stored a count cannot pass for an empty table.
    int32_t count = -1;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            transaction.StartTransaction();
            select.ExecQuery();
            count = select.FieldByName("N").AsInteger();
            transaction.Rollback();
        }
    });
    // The connection, transaction and statement are used by one thread at a time: this one touches
    // nothing until join returns, which also makes count readable here.
    worker.join();
    EXPECT_EQ(count, 0);
}

TEST_F(IBX, ClientErrorsCarryTheClientsWholeText) {
    transaction.StartTransaction();
    TIBSQL& bad = Statement({"SELECT NOPE FROM T"});
    EXPECT_THAT([&] { bad.ExecQuery(); },
                Throws<EIBInterBaseError>(AllOf(
                    test::ClassNameIs("EIBInterBaseError"), Property(&EIBInterBaseError::SQLCode, -206),
                    test::MessageIs(AllOf(HasSubstr("Column unknown\r\nNOPE"), HasSubstr("Dynamic SQL Error"))))));
    // The unknown column is found while preparing, so the statement must not be left marked as
    // prepared.
    EXPECT_FALSE(bad.Prepared());
    transaction.Rollback();
}

TEST_F(IBX, ABadTransactionOptionIsRefusedBeforeTheClient) {
    transaction.SetParams({"concurrency", "sometimes"});
    EXPECT_THROW(transaction.StartTransaction(), EIBError);
    // The refused start must leave the transaction inactive, not half started.
    EXPECT_FALSE(transaction.InTransaction());
}

TEST_F(IBX, ClosingTheDatabaseEndsItsTransactionsAndStatementsPrepareAgainAfterReopening) {
    transaction.StartTransaction();
    TIBSQL& insert = Statement({"INSERT INTO T (K) VALUES (:K)"});
    insert.ParamByName("K").SetAsInteger(1);
    insert.ExecQuery();
    // Closed on purpose with the transaction active and a row inserted, to show what becomes of
    // both.
    database.Close();
    EXPECT_FALSE(database.Connected());
    EXPECT_FALSE(transaction.InTransaction());
    EXPECT_FALSE(insert.Prepared());

    database.Open();
    transaction.StartTransaction();
    TIBSQL& select = Statement({"SELECT COUNT(*) AS N FROM T"});
    select.ExecQuery();
    EXPECT_EQ(select.FieldByName("N").AsInteger(), 0);  // rolled back, not committed
    // The same object from before the close: its prepared form went with the old connection, so it
    // has to be prepared again on the new one before the value is sent.
    insert.ParamByName("K").SetAsInteger(2);
    insert.ExecQuery();
    transaction.Commit();
}

// Text arrives whole on every system: columns of a character set in UTF-8, whatever the ANSI
// code page can hold; a column of none (NONE) as its bytes, read in the system's code page
// (the ANSI code page on Windows, UTF-8 on Linux).
TEST(TIBDatabaseText, ColumnsOfACharacterSetArriveInUtf8AndNoneColumnsAsTheirBytes) {
    // Windows-1252 has both Ò and €, but not Ł or ź, so the second text can only be kept whole in
    // a column with a wider character set.
    const struct {
        const char* charset;
        std::string text;
        int characters;
    } cases[] = {{"WIN1252", "PERÒ€", 5}, {"UTF8", "Łódź", 4}};
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string set = c.charset;
        test::CreateDatabase(dir / "w.fdb", {},
                             "CREATE TABLE T (W VARCHAR(20) CHARACTER SET " + set + ", F CHAR(6) CHARACTER SET " +
                                 set + ", N VARCHAR(20) CHARACTER SET NONE, B BLOB SUB_TYPE TEXT CHARACTER SET " +
                                 set + ");");
        // Text goes in as UTF-8 and is stored in the column's character set; the NONE column
        // gets a byte that is no UTF-8.
        test::ExecSql(dir / "w.fdb", {"INSERT INTO T VALUES (" + test::SqlQuote(c.text) + ", " + test::SqlQuote(c.text) +
                                      ", x'E0', " + test::SqlQuote(c.text) + ")"});
        TIBDatabase database;
        database.SetDatabaseName(dir / "w.fdb");
        database.Params() = {"user_name=SYSDBA", "password=x"};
        database.Open();
        TIBTransaction transaction;
        transaction.SetDefaultDatabase(&database);
        transaction.StartTransaction();
        TIBSQL select;
        select.SetDatabase(&database);
        select.SetTransaction(&transaction);
        select.SetSQL({"SELECT W, F, N, B, CHAR_LENGTH(W) AS STORED FROM T WHERE W = :W"});
        // The parameter goes as UTF-8 too.
        select.ParamByName("W").SetAsString(c.text);
        select.ExecQuery();
        ASSERT_FALSE(select.Eof()) << c.charset;
        // CHAR_LENGTH counts characters as stored. "PERÒ€" is 5 characters but 8 bytes in UTF-8,
        // and "Łódź" is 4 but 7, so a count of 8 or 7 would mean that the bytes had been stored as
        // separate characters.
        EXPECT_EQ(select.FieldByName("STORED").AsInteger(), c.characters) << c.charset;
        EXPECT_EQ(select.FieldByName("W").AsString(), c.text) << c.charset;
        // CHAR(6) is padded by characters, not bytes: one blank after the five of the first case
        // and two after the four of the second.
        EXPECT_EQ(select.FieldByName("F").AsString(), c.text + std::string(6 - c.characters, ' ')) << c.charset;
        EXPECT_EQ(select.FieldByName("B").AsString(), c.text) << c.charset;
        // The expected text is worked out by the same conversion because it depends on the code
        // page of the system running the test.
        EXPECT_EQ(select.FieldByName("N").AsString(), FromSystemCodePage("\xE0")) << c.charset;
        transaction.Rollback();
    }
}

// The client's character set is asked for as the connection's (lc_ctype), not as the language
// of its messages: the server then converts every text to and from UTF-8.
TEST(TIBDatabaseText, TheConnectionsCharacterSetIsUtf8) {
    test::TempDir dir;
    test::CreateDatabase(dir / "c.fdb");
    TIBDatabase database;
    database.SetDatabaseName(dir / "c.fdb");
    database.Params() = {"user_name=SYSDBA", "password=x"};
    database.Open();
    std::string charset;
    // CURRENT_CONNECTION limits the monitoring table to this very attachment. The query has no
    // parameters, so the first callback does nothing; the second takes the name from the row,
    // trimmed because system names can be padded with blanks.
    RunReadQuery(database,
                 {"SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C",
                  "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"},
                 [](TIBSQL&) {}, [&](TIBSQL& AQuery) { charset = AQuery.Fields(0).AsString(); });
    EXPECT_EQ(charset, "UTF8");
}

TEST(TIBDatabaseOpen, FailsWithTheClientsErrorAndStaysClosed) {
    test::TempDir dir;
    TIBDatabase database;
    database.SetDatabaseName(dir / "missing.fdb");
    database.Params() = {"user_name=SYSDBA", "password=x"};
    EXPECT_THAT([&] { database.Open(); }, ThrowsMessage<EIBInterBaseError>(HasSubstr("missing.fdb")));
    EXPECT_FALSE(database.Connected());
    database.SetDatabaseName("");
    EXPECT_THROW(database.Open(), EIBInterBaseError);
    // This assignment replaces the whole list, so the user name and password set above are gone as
    // well.
    database.Params() = {"role=ADMIN"};
    EXPECT_THROW(database.Open(), EIBError);
}

TEST(TIBDatabaseOpen, ANameTheClientCannotTakeWholeIsRefusedNotCut) {
    test::TempDir dir;
    // What a cut name would open.
    test::CreateDatabase(dir / "a.fdb");
    TIBDatabase database;
    database.Params() = {"user_name=SYSDBA", "password=x"};
    // Read as a C string, this name would stop at a.fdb, which exists, and a database other than
    // the one named would open without any error. The NUL is added as a one-character string
    // because a literal would end at it.
    database.SetDatabaseName(dir / "a.fdb" + std::string(1, '\0') + "ignored");
    EXPECT_THAT([&] { database.Open(); }, ThrowsMessage<EIBError>("Database name with a NUL character"));
    // Fills the path up to exactly 65535 bytes, directory included, so the added "b" makes 65536,
    // one over the limit.
    const std::string longest = dir / std::string(65535 - dir.Path().size(), 'a');
    database.SetDatabaseName(longest + "b");
    EXPECT_THAT([&] { database.Open(); },
                ThrowsMessage<EIBError>("Database name too long: 65536 bytes, at most 65535"));
    // Past what a short length holds: the client is given the whole name and refuses it.
    database.SetDatabaseName(dir / std::string(40000, 'a'));
    // 40000 is over 32767 but within 65535, so the name passes the length check made before the
    // client is called. The error is therefore the client's own, hence the different exception
    // type.
    EXPECT_THROW(database.Open(), EIBInterBaseError);
    EXPECT_FALSE(database.Connected());
}

}  // namespace
}  // namespace sarvonite
