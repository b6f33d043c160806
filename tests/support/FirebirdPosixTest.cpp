// A database that CreateDatabase made in this process is closed when it returns: an engine in
// its default mode, which takes a file for one process alone, opens it from another process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/Process.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

TEST(CreateDatabase, LeavesTheDatabaseClosedForAnotherProcess) {
    test::TempDir dir;
    test::CreateArchive(dir / "a.fdb", "INSERT INTO SARVONITELOG (ID) VALUES (1);\n");
    test::FirebirdConfiguration engine("");
    test::WriteFile(dir / "count.sql", "SELECT 'rows: ' || COUNT(*) FROM SARVONITELOG;\n");
    uint32_t code = 99;
    {
        auto settings = engine.ScopedUse();
        code = RunProcess("/usr/bin/isql-fb -q -bail -i " + QuoteArgument(dir / "count.sql") + " -o " +
                          QuoteArgument(dir / "out") + " -m -user SYSDBA " + QuoteArgument(dir / "a.fdb"));
    }
    EXPECT_EQ(code, 0u) << test::ReadFile(dir / "out");
    EXPECT_NE(test::ReadFile(dir / "out").find("rows: 1"), std::string::npos) << test::ReadFile(dir / "out");
}

}  // namespace
}  // namespace sarvonite
