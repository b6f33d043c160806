// A name that links to another file, and a Firebird server of the tests' own: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "publication/DariziziRodorThread.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite {
namespace {

using test::TempDir;

std::vector<int32_t> Ids(const TSarvoniteLogList& AList) {
    std::vector<int32_t> ids;
    for (const auto& data : AList) ids.push_back(data->Id());
    return ids;
}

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

}  // namespace
}  // namespace sarvonite
