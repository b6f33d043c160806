#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sarvonite {

// Reads an INI file the way the Windows profile functions do: section and key names without
// regard to case, blanks around names and values trimmed, a value in one pair of matching
// quotes loses them, the first matching section and key win, and a missing file, section or
// key gives the default. UTF-8 text; a byte-order mark is skipped. A file that is not UTF-8 is
// read in the system's code page (the ANSI one on Windows, as an older editor saves it).
class TIniFile {
public:
    explicit TIniFile(const std::string& AFileName);
    std::string ReadString(const std::string& ASection, const std::string& AKey, const std::string& ADefault) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
    };
    std::vector<Section> FSections;
};

}  // namespace sarvonite
