#include "support/Files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sarvonite::test {

void WriteFile(const std::string& APath, const std::string& AContent) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + APath);
    out << AContent;
}

std::string ReadFile(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& APath) {
    std::vector<std::string> lines;
    std::ifstream in(APath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ShellQuote(const std::string& AText) {
    std::string result = "'";
    for (char c : AText) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

}  // namespace sarvonite::test
