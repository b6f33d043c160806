/*
 * Reads and writes whole files, quotes shell words and alters program images held in memory.
 */
#include "support/Files.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sarvonite::test {

void WriteFile(const std::string& APath, const std::string& AContent) {
    std::ofstream out(APath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + APath);
    out << AContent;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& APath) {
    std::vector<std::string> lines;
    std::ifstream in(APath);
    // A last line without a line end still counts: "a\nb" and "a\nb\n" both give two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ShellQuote(const std::string& AText) {
    std::string result = "'";
    // A single quote can't be escaped inside single quotes, so each one closes the word, adds \'
    // and reopens it: it's becomes 'it'\''s'.
    for (char c : AText) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string OtherWidth(const std::string& AImage) {
    std::string image = AImage;
    if (image.compare(0, 4, "\x7f" "ELF") == 0) {
        // EI_CLASS: 1 for 32 bits, 2 for 64.
        image[4] = image[4] == 2 ? 1 : 2;
        return image;
    }
    if (image.compare(0, 2, "MZ") != 0) throw std::runtime_error("neither an ELF nor a PE image");
    uint32_t header = 0;
    std::memcpy(&header, image.data() + 0x3C, sizeof header);
    uint16_t machine = 0;
    // The offset at 0x3C leads to the four-byte PE signature, with the machine field right after
    // it.
    std::memcpy(&machine, image.data() + header + 4, sizeof machine);
    machine = machine == 0x8664 ? 0x014C : 0x8664;
    std::memcpy(image.data() + header + 4, &machine, sizeof machine);
    return image;
}

}  // namespace sarvonite::test
