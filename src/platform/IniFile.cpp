#include "platform/IniFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Text.h"

namespace sarvonite {

namespace {

std::string Unquote(const std::string& AValue) {
    if (AValue.size() >= 2 && (AValue.front() == '"' || AValue.front() == '\'') && AValue.back() == AValue.front()) {
        return AValue.substr(1, AValue.size() - 2);
    }
    return AValue;
}

}  // namespace

TIniFile::TIniFile(const std::string& AFileName) {
    // Through a UTF-8 path: a narrow name would be read in the ANSI code page on Windows.
    std::ifstream file(std::filesystem::path(std::u8string(AFileName.begin(), AFileName.end())), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
    // A file saved in the ANSI code page (by an older editor) is read in it; on Linux, as it is.
    if (!IsUtf8(content)) content = FromSystemCodePage(content);
    std::istringstream in(content);
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            std::string name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            FSections.push_back({name, {}});
            current = &FSections.back();
            continue;
        }
        size_t equals = text.find('=');
        if (!current || equals == std::string::npos) continue;
        current->values.emplace_back(Trim(text.substr(0, equals)), Unquote(Trim(text.substr(equals + 1))));
    }
}

std::string TIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                 const std::string& ADefault) const {
    std::string section = Trim(ASection);
    std::string key = Trim(AKey);
    for (const Section& candidate : FSections) {
        if (!SameText(candidate.name, section)) continue;
        for (const auto& [name, value] : candidate.values) {
            if (SameText(name, key)) return value;
        }
        return ADefault;
    }
    return ADefault;
}

}  // namespace sarvonite
