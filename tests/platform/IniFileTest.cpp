#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/Text.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

TEST(TIniFile, ReadsLikeTheWindowsProfileFunctions) {
    test::TempDir dir;
    test::WriteFile(dir / "a.ini",
                    "\xEF\xBB\xBF[Config]\r\n"
                    "Nome Server = srvdati \r\n"
                    "; a comment = no\r\n"
                    "  alias=\"  quoted value \"\r\n"
                    "Single='x'\r\n"
                    "Mismatched=\"x'\r\n"
                    "Empty=\r\n"
                    "NOME SERVER=second\r\n"
                    "[ other ]\r\n"
                    "Key=other\r\n"
                    "[CONFIG]\r\n"
                    "Later=ignored\r\n");
    TIniFile ini(dir / "a.ini");
    const struct {
        std::string section, key, expected;
    } cases[] = {
        {"CONFIG", "nome server", "srvdati"},   // names without regard to case, value trimmed, first key wins
        {"config", "ALIAS", "  quoted value "},  // one pair of quotes is taken off
        {"CONFIG", "Single", "x"},
        {"CONFIG", "Mismatched", "\"x'"},
        {"CONFIG", "Empty", ""},
        {"Other", "key", "other"},              // blanks around a section name
        {"CONFIG", "Later", "default"},         // only the first section of a name counts
        {"CONFIG", "missing", "default"},
        {"missing", "Key", "default"},
        {"CONFIG", "a comment", "default"},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.key;
}

TEST(TIniFile, ReadsAFileWhoseFolderNameIsNotAscii) {
    test::TempDir dir;
    const std::string folder = dir / "Servizio \xC3\xB9";
    auto utf8Path = [](const std::string& AName) {
        return std::filesystem::path(std::u8string(AName.begin(), AName.end()));
    };
    std::filesystem::create_directory(utf8Path(folder));
    const std::string file = folder + PathDelim + "ParametriTolvane.ini";
    std::ofstream(utf8Path(file), std::ios::binary) << "[CONFIG]\r\nAlias=archivio\r\n";
    EXPECT_EQ(TIniFile(file).ReadString("CONFIG", "Alias", "default"), "archivio");
}

// Saved by an editor in the ANSI code page, not UTF-8: read in that code page (on Windows; on
// Linux the bytes stay as they are), never with its letters replaced.
TEST(TIniFile, AFileInTheSystemsCodePageIsReadInIt) {
    test::TempDir dir;
    const std::string file = dir / "ParametriTolvane.ini";
    test::WriteFile(file, "[CONFIG]\r\nPercorsoDatabase=C:\\Foto\\Citt\xE0\\user.fdb\r\nAlias=a\xE8\r\n");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("CONFIG", "PercorsoDatabase", ""), "C:\\Foto\\Citt" + FromSystemCodePage("\xE0") + "\\user.fdb");
    EXPECT_EQ(ini.ReadString("CONFIG", "Alias", ""), "a" + FromSystemCodePage("\xE8"));
#ifdef _WIN32
    EXPECT_TRUE(IsUtf8(ini.ReadString("CONFIG", "PercorsoDatabase", "")));
#endif
}

TEST(TIniFile, AMissingFileGivesTheDefault) {
    test::TempDir dir;
    TIniFile ini(dir / "missing.ini");
    EXPECT_EQ(ini.ReadString("CONFIG", "Alias", "none"), "none");
}

}  // namespace
}  // namespace sarvonite
