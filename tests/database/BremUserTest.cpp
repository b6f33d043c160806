/*
 * Runs a TBremUser against a Firebird database built for the test. Connect creates the database
 * file with the test's own SQL and then attaches the user object to it, so it has to come before
 * any lookup. SetCodiceUtente then picks the current user, and the name, company and parameter
 * reads that follow depend on that choice. Two tests skip Connect to look at the object while it
 * is closed.
 */
#include "database/BremUser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ExceptionMatchers.h"
#include "support/Firebird.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::Throws;

class BremUser : public ::testing::Test {
protected:
    void Connect(const std::string& AExtraSql) {
        test::CreateUserDatabase(dir / "user.fdb", AExtraSql);
        TDBConnectionInfo info;
        info.PercorsoDatabase = dir / "user.fdb";
        user.ConnettiDB(&info);
    }

    // Declared before user, so it is destroyed after it: the directory outlives the object
    // attached to a file inside it.
    test::TempDir dir;
    TBremUser user;
};

const char* const Users =
    "INSERT INTO UTENTI VALUES (7, 'Rossi', 'D''Amico', 'pw');"
    "INSERT INTO UTENTI VALUES (-3, 'Meno', 'M1', NULL);"
    "INSERT INTO UTENTI (CODICE) VALUES (9);"
    "INSERT INTO TABSOFTDES VALUES (7, 'D''Amico', 'SARVONITE', 'Attivo');"
    "INSERT INTO TABSOFTDES VALUES (7, 'D''Amico', 'Vuoto', NULL);"
    "INSERT INTO TABSOFTDES VALUES (7, 'ALTRA', 'Archivio', '/altra.fdb');"
    "INSERT INTO TABSOFTDES VALUES (-3, 'M1', 'Archivio', '/m1.fdb');"
    "INSERT INTO TABSOFTDES VALUES (0, '', 'Archivio', '/nessuno.fdb');";

TEST_F(BremUser, StartsWithNoCurrentUserAndClosed) {
    EXPECT_EQ(user.CodiceUtente(), 0);
    EXPECT_EQ(user.NomeUtente(), "");
    EXPECT_EQ(user.DittaUtente(), "");
    EXPECT_FALSE(user.DBUser().Connected());
}

TEST_F(BremUser, MakesAUserCurrentByCode) {
    Connect(Users);
    user.SetCodiceUtente(7);
    EXPECT_EQ(user.CodiceUtente(), 7);
    EXPECT_EQ(user.NomeUtente(), "Rossi");
    EXPECT_EQ(user.DittaUtente(), "D'Amico");
    // Row 9 has NULL for name and company, which must replace the values of user 7 rather than
    // leave them standing.
    user.SetCodiceUtente(9);
    EXPECT_EQ(user.NomeUtente(), "");
    EXPECT_EQ(user.DittaUtente(), "");
}

TEST_F(BremUser, AMissingCodeRaisesAndKeepsTheCurrentUser) {
    Connect(Users);
    user.SetCodiceUtente(7);
    for (int32_t code : {12, -12}) {
        EXPECT_THAT([&] { user.SetCodiceUtente(code); },
                    Throws<Exception>(AllOf(test::MessageIs("Utente " + std::to_string(code) + " non trovato"),
                                            test::ClassNameIs("Exception"))))
            << code;
    }
    EXPECT_EQ(user.CodiceUtente(), 7);
    EXPECT_EQ(user.DittaUtente(), "D'Amico");
}

TEST_F(BremUser, ReadsTheParametersOfTheCurrentUserAndCompanyOnly) {
    Connect(Users);
    EXPECT_EQ(user.GetParamSoftDes("Archivio"), "/nessuno.fdb");  // before any user: code 0, no company
    user.SetCodiceUtente(7);
    EXPECT_EQ(user.GetParamSoftDes("SARVONITE"), "Attivo");
    EXPECT_EQ(user.GetParamSoftDes("Vuoto"), "");
    EXPECT_EQ(user.GetParamSoftDes("Archivio"), "");  // only under another company
    EXPECT_EQ(user.GetParamSoftDes("sarvonite"), "");
    // Spliced into the SQL, this quote would end the literal and the OR would match other rows; an
    // empty answer shows it is compared as a plain name.
    EXPECT_EQ(user.GetParamSoftDes("x' OR '1'='1"), "");
    user.SetCodiceUtente(-3);
    EXPECT_EQ(user.GetParamSoftDes("Archivio"), "/m1.fdb");
}

TEST_F(BremUser, DatabaseFailuresPassUnchangedAndTheNextReadWorks) {
    // The name becomes a column computed when read, so both inserts succeed. Reading code 5
    // divides 1 by 0 and fails in the server, while code 6 gives 1 / 1 and reads normally.
    Connect("ALTER TABLE UTENTI DROP NOMEUTENTE;"
            "ALTER TABLE UTENTI ADD NOMEUTENTE COMPUTED BY (CAST(1 / (CODICE - 5) AS VARCHAR(20)));"
            "INSERT INTO UTENTI (CODICE, DITTA) VALUES (5, 'A');"
            "INSERT INTO UTENTI (CODICE, DITTA) VALUES (6, 'B');");
    EXPECT_THROW(user.SetCodiceUtente(5), EIBInterBaseError);
    user.SetCodiceUtente(6);
    EXPECT_EQ(user.DittaUtente(), "B");
}

TEST_F(BremUser, AFailedConnectionRaisesAndLeavesItClosed) {
    TDBConnectionInfo info;
    info.PercorsoDatabase = dir / "missing.fdb";
    EXPECT_THROW(user.ConnettiDB(&info), EIBInterBaseError);
    EXPECT_FALSE(user.DBUser().Connected());
}

}  // namespace
}  // namespace sarvonite
