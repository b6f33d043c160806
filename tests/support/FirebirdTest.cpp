// The databases of the tests are copies of templates: each copy must be a database of its own.
#include <gtest/gtest.h>

#include <string>

#include "database/BremDBUtility.h"
#include "support/Firebird.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

// The rows of a copy, and the step of its generator, read while the other copy is open too.
int32_t Rows(TIBDatabase& ADatabase) {
    auto transaction = NewTransaction(ADatabase, {});
    TIBSQL select;
    select.SetDatabase(&ADatabase);
    select.SetTransaction(transaction.get());
    select.SetSQL({"SELECT COUNT(*) AS N FROM SARVONITELOG"});
    select.ExecQuery();
    return select.FieldByName("N").AsInteger();
}

TEST(DatabaseTemplate, CopiesAreDatabasesOfTheirOwnThatOpenTogether) {
    test::TempDir dir;
    // The trigger is a definition, so it is part of the template; the row is each copy's own.
    const std::string sql =
        "SET TERM ^;\n"
        "CREATE TRIGGER NUMBERED FOR SARVONITELOG BEFORE INSERT AS\n"
        "BEGIN\n  NEW.ID = GEN_ID(IDSARVONITELOGCOUNTER, 1);\nEND^\n"
        "SET TERM ;^\n"
        "INSERT INTO SARVONITELOG (ID, TIPOINVIO) VALUES (0, 'ALBUM');\n";
    test::CreateArchive(dir / "a.fdb", sql);
    test::CreateArchive(dir / "b.fdb", sql);
    TIBDatabase a, b;
    ConnectDatabaseFile(a, dir / "a.fdb");
    ConnectDatabaseFile(b, dir / "b.fdb");
    // Numbered by the trigger: each copy's generator stepped once.
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", a, 0), 1);
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", a, 5), 6);
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", b, 0), 1);
    test::ExecSql(dir / "a.fdb", {"INSERT INTO SARVONITELOG (ID, TIPOINVIO) VALUES (0, 'ALBUM')"});
    EXPECT_EQ(Rows(a), 2);
    EXPECT_EQ(Rows(b), 1);
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", a, 0), 7);
    EXPECT_EQ(GetGeneratorValue("IDSARVONITELOGCOUNTER", b, 0), 1);
}

TEST(DatabaseTemplate, IsNamedByItsDefinitions) {
    const std::string ddl = "CREATE TABLE T (I INTEGER);\n";
    EXPECT_EQ(test::DatabaseTemplate(ddl), test::DatabaseTemplate(ddl));
    EXPECT_NE(test::DatabaseTemplate(ddl), test::DatabaseTemplate("CREATE TABLE T (I BIGINT);\n"));
}

}  // namespace
}  // namespace sarvonite
