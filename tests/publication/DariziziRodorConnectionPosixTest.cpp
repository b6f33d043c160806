// A name that links to another file: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "publication/DariziziRodorConnection.h"
#include "support/Firebird.h"

namespace sarvonite {
namespace {

using test::TempDir;

TEST(TDariziziRodorConnection, SameDatabaseComparesTheNamesExactly) {
    TempDir dir;
    test::CreateArchive(dir / "a.fdb");
    ASSERT_EQ(symlink((dir / "a.fdb").c_str(), (dir / "A.fdb").c_str()), 0);
    TDariziziRodorConnection one, same, otherForm, otherCase;
    one.Connect(dir / "a.fdb");
    same.Connect(dir / "a.fdb");
    otherForm.Connect(dir.Path() + "./a.fdb");
    otherCase.Connect(dir / "A.fdb");
    EXPECT_TRUE(one.SameDatabase(same));
    EXPECT_TRUE(one.SameDatabase(one));
    EXPECT_FALSE(one.SameDatabase(otherForm));
    EXPECT_FALSE(one.SameDatabase(otherCase));
}

}  // namespace
}  // namespace sarvonite
