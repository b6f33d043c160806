#pragma once

#include <string>
#include <vector>

namespace sarvonite::test {

void WriteFile(const std::string& APath, const std::string& AContent);
// A shell script, made executable (Linux).
void WriteScript(const std::string& APath, const std::string& ABody);
std::string ReadFile(const std::string& APath);
// The lines of a file, without their line ends.
std::vector<std::string> ReadLines(const std::string& APath);
// When a file was last written, in seconds since 1970, to the file system's full precision.
double LastWritten(const std::string& APath);
// AText as one word of a shell script.
std::string ShellQuote(const std::string& AText);
// A copy of a program or library image (ELF or PE), marked as made for the other processor width
// (an ELF file's class, a PE file's machine): what a 32-bit client library is to a 64-bit program.
std::string OtherWidth(const std::string& AImage);

}  // namespace sarvonite::test
