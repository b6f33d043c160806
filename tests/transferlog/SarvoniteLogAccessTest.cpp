/*
 * Exercises the access class of the SARVONITELOG table against a real Firebird archive created
 * afresh for each test. Open builds the archive, connects to it and starts the transaction in
 * which the test saves and loads rows, so a test calls it before anything else. The cases cover
 * the round trip of values, the drawing of row numbers, the selection of pending rows and what
 * remains after a failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/BremDBUtility.h"
#include "support/Firebird.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class SarvoniteLogAccess : public ::testing::Test {
protected:
    // AExtraSql goes into the making of the archive, before the connection, so its rows and table
    // changes are there when the transaction starts.
    void Open(const std::string& AExtraSql = "") {
        test::CreateArchive(dir / "a.fdb", AExtraSql);
        ConnectDatabaseFile(database, dir / "a.fdb");
        transaction.SetDefaultDatabase(&database);
        access.SetDatabase(&database);
        access.SetTransaction(&transaction);
        transaction.StartTransaction();
    }

    // Keeps the order of the list, so a comparison checks the sorting as well as the contents.
    std::vector<int32_t> Ids(const TSarvoniteLogList& AList) {
        std::vector<int32_t> ids;
        for (const auto& data : AList) ids.push_back(data->Id());
        return ids;
    }

    // How many of the nine columns of the row are NULL.
    int NullColumns(int32_t AId) {
        TIBSQL select;
        select.SetDatabase(&database);
        select.SetTransaction(&transaction);
        select.SetSQL({"SELECT * FROM SARVONITELOG WHERE ID = :ID"});
        select.ParamByName("ID").SetAsInteger(AId);
        select.ExecQuery();
        int nulls = 0;
        // Each NULL adds 1, as IsNull converts to 0 or 1.
        for (int i = 0; i < select.FieldCount(); ++i) nulls += select.Fields(i).IsNull();
        return nulls;
    }

    // Members are destroyed in reverse order, so the folder, declared first, is removed after the
    // access object, the transaction and the database are gone.
    test::TempDir dir;
    TIBDatabase database;
    TIBTransaction transaction;
    TSarvoniteLogAccess access;
};

TEST_F(SarvoniteLogAccess, SavesAndLoadsEveryField) {
    Open();
    TSarvoniteLogData data;
    data.SetId(12);
    data.SetIdItemPhoto(34);
    // Dates are counted in days, so .25 is six in the morning.
    data.SetDataOraAcq(45000.25);
    data.SetTipoInvio(TTipoInvio::tiAlbum);
    // A negative number must survive; only zero is stored as NULL.
    data.SetIdAlbum(-56);
    // The quotes would end an SQL literal early if the value were pasted into the statement's
    // text.
    data.SetCertificatoSlave("cert 'x'");
    data.SetDataOraTransf(45001.5 + 0.7 / 86400);  // with milliseconds
    data.SetNote("una nota\r\nsu due righe");
    data.SetIdPrism(78);
    access.Save(data);

    TSarvoniteLogData read;
    ASSERT_TRUE(access.Load(12, read));
    EXPECT_EQ(read.Id(), 12);
    EXPECT_EQ(read.IdItemPhoto(), 34);
    EXPECT_DOUBLE_EQ(read.DataOraAcq(), 45000.25);
    EXPECT_EQ(read.TipoInvio(), "ALBUM");
    EXPECT_EQ(read.IdAlbum(), -56);
    EXPECT_EQ(read.CertificatoSlave(), "cert 'x'");
    // The 0.7 seconds added before saving are gone: the time is cut to the whole second, noon, and
    // not rounded up to 12:00:01.
    EXPECT_DOUBLE_EQ(read.DataOraTransf(), 45001.5);
    EXPECT_EQ(read.Note(), "una nota\r\nsu due righe");
    EXPECT_EQ(read.IdPrism(), 78);
    EXPECT_TRUE(read.IsTransferred());
}

TEST_F(SarvoniteLogAccess, ZeroAndEmptyAreStoredAsNullAndReadBackAsZeroAndEmpty) {
    Open();
    TSarvoniteLogData data;
    data.SetId(5);
    access.Save(data);
    // Of the nine columns only ID has a value.
    EXPECT_EQ(NullColumns(5), 8);

    TSarvoniteLogData read;
    // Values set beforehand show that Load overwrites a field when its column is NULL, instead of
    // skipping it.
    read.SetNote("stale");
    read.SetDataOraAcq(3);
    ASSERT_TRUE(access.Load(5, read));
    EXPECT_EQ(read.Id(), 5);
    EXPECT_EQ(read.IdItemPhoto(), 0);
    EXPECT_EQ(read.DataOraAcq(), 0);
    EXPECT_EQ(read.TipoInvio(), "");
    EXPECT_EQ(read.GetTipoInvio(), TTipoInvio::tiNessuno);
    EXPECT_EQ(read.IdAlbum(), 0);
    EXPECT_EQ(read.CertificatoSlave(), "");
    EXPECT_EQ(read.DataOraTransf(), 0);
    EXPECT_EQ(read.Note(), "");
    EXPECT_EQ(read.IdPrism(), 0);
    EXPECT_FALSE(read.IsTransferred());
}

TEST_F(SarvoniteLogAccess, LoadOfAMissingNumberLeavesTheRecordAsItWas) {
    Open();
    TSarvoniteLogData read;
    read.SetId(99);
    read.SetNote("kept");
    EXPECT_FALSE(access.Load(1, read));
    EXPECT_EQ(read.Id(), 99);
    EXPECT_EQ(read.Note(), "kept");
}

TEST_F(SarvoniteLogAccess, SaveDrawsANumberForANewRecordAndReplacesByNumber) {
    // With the generator at 40, the first number drawn is 41.
    Open("SET GENERATOR IDSARVONITELOGCOUNTER TO 40;");
    TSarvoniteLogData data;
    data.SetNote("first");
    access.Save(data);
    EXPECT_EQ(data.Id(), 41);
    data.SetNote("second");
    data.SetIdPrism(3);
    access.Save(data);
    EXPECT_EQ(data.Id(), 41);
    TSarvoniteLogData other;
    other.SetId(7);  // a number of its own, no row yet: inserted, no number drawn
    access.Save(other);

    TSarvoniteLogData read;
    ASSERT_TRUE(access.Load(41, read));
    EXPECT_EQ(read.Note(), "second");
    EXPECT_EQ(read.IdPrism(), 3);
    EXPECT_TRUE(access.Load(7, read));
    // A step of 0 reads the generator without advancing it. Still 41 means that neither the second
    // save of row 41 nor the insertion of row 7 drew a number.
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 0), 41);
}

TEST_F(SarvoniteLogAccess, AFailedSaveKeepsTheNumberItDrew) {
    // The constraint refuses one particular note, so the failure comes after the number has been
    // drawn.
    Open("ALTER TABLE SARVONITELOG ADD CONSTRAINT CK_NOTE CHECK (NOTE IS NULL OR NOTE <> 'rifiutata');");
    TSarvoniteLogData data;
    data.SetNote("rifiutata");
    EXPECT_THROW(access.Save(data), EIBInterBaseError);
    EXPECT_EQ(data.Id(), 1);
    data.SetNote("accettata");
    access.Save(data);
    EXPECT_EQ(data.Id(), 1);
    // The second save reused number 1; had it drawn again, the generator would stand at 2.
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", database, 0), 1);
}

TEST_F(SarvoniteLogAccess, LoadDaTrasferireGivesThePendingRowsOfAKindInAscendingNumber) {
    // Rows are inserted out of order so that the sorting shows. For the album kind, row 5 is left
    // out because it has a transfer date, row 25 because the case of the letters counts, and rows
    // 20, 40 and 50 because their kind differs or is NULL.
    Open("INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (30, 'ALBUM');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (10, 'ALBUM');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO, DATAORATRANSF) VALUES (5, 'ALBUM', '2024-01-01 10:00:00');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (20, 'SLAVE');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (25, 'album');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (15, 'ALBUM');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (40, '');"
         "INSERT INTO SARVONITELOG(ID) VALUES (50);");
    TSarvoniteLogList list;
    list.push_back(std::make_unique<TSarvoniteLogData>());
    list.back()->SetId(-1);
    EXPECT_TRUE(access.LoadDaTrasferire(TTipoInvio::tiAlbum, list));
    // The record numbered -1 was in the list before the call: found rows are appended, and the
    // list is not cleared.
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{-1, 10, 15, 30}));
    EXPECT_EQ(list[1]->TipoInvio(), "ALBUM");

    TSarvoniteLogList slaves;
    EXPECT_TRUE(access.LoadDaTrasferire(TTipoInvio::tiSlave, slaves));
    EXPECT_EQ(Ids(slaves), (std::vector<int32_t>{20}));

    // The empty kind is compared with the empty text: a NULL kind is not returned.
    TSarvoniteLogList none;
    EXPECT_TRUE(access.LoadDaTrasferire(TTipoInvio::tiNessuno, none));
    EXPECT_EQ(Ids(none), (std::vector<int32_t>{40}));
}

TEST_F(SarvoniteLogAccess, LoadDaTrasferireWithNothingPendingLeavesTheListAlone) {
    // Each row fails one condition: row 1 is an album already transferred, row 2 is pending but of
    // another kind.
    Open("INSERT INTO SARVONITELOG(ID, TIPOINVIO, DATAORATRANSF) VALUES (1, 'ALBUM', '2024-01-01');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'SLAVE');");
    TSarvoniteLogList list;
    list.push_back(std::make_unique<TSarvoniteLogData>());
    EXPECT_FALSE(access.LoadDaTrasferire(TTipoInvio::tiAlbum, list));
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(SarvoniteLogAccess, ARowThatFailsToReadKeepsTheRowsBeforeIt) {
    // Row 3 cannot be read: its computed column divides by zero.
    Open("ALTER TABLE SARVONITELOG ADD BAD COMPUTED BY (1 / (ID - 3));"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (3, 'ALBUM');"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4, 'ALBUM');");
    TSarvoniteLogList list;
    EXPECT_THROW(access.LoadDaTrasferire(TTipoInvio::tiAlbum, list), EIBInterBaseError);
    // Rows are added one by one as they are read, so 1 and 2 are in the list when row 3 raises the
    // error. Row 4 is never reached.
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2}));
    // The transaction's end closes the result left open; the next call works again.
    transaction.Rollback();
    transaction.StartTransaction();
    TSarvoniteLogData read;
    EXPECT_TRUE(access.Load(4, read));
}

TEST_F(SarvoniteLogAccess, AMissingColumnFailsNamingTheField) {
    Open("ALTER TABLE SARVONITELOG DROP NOTE;"
         "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');");
    TSarvoniteLogData read;
    // The row exists, so the error comes from the missing column and not from an absent number.
    EXPECT_THAT([&] { access.Load(1, read); }, ThrowsMessage<EIBError>(HasSubstr("NOTE")));
    // The record still has its initial number although column ID could be read.
    EXPECT_EQ(read.Id(), 0);
    TSarvoniteLogData data;
    data.SetId(2);
    EXPECT_THAT([&] { access.Save(data); }, ThrowsMessage<EIBInterBaseError>(HasSubstr("NOTE")));
}

TEST_F(SarvoniteLogAccess, StatementsTakeTheDatabaseAndTransactionOfTheirFirstUse) {
    Open("INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');");
    TSarvoniteLogList list;
    // The first use ties this statement to the fixture's transaction.
    access.LoadDaTrasferire(TTipoInvio::tiAlbum, list);
    TIBTransaction other;
    other.SetDefaultDatabase(&database);
    access.SetTransaction(&other);  // not started: a statement made now would fail
    list.clear();
    // Still succeeds after the change, because the statement keeps the started transaction it was
    // first used with.
    EXPECT_TRUE(access.LoadDaTrasferire(TTipoInvio::tiAlbum, list));
    TSarvoniteLogData read;
    // Load has not been used before in this test, so its statement takes the transaction that was
    // not started, and fails.
    EXPECT_THROW(access.Load(1, read), EIBError);
}

}  // namespace
}  // namespace sarvonite
