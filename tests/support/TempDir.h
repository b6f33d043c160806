#pragma once

#include <string>
#include <vector>

namespace sarvonite::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending with "/".
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& AName) const { return FPath + AName; }

private:
    std::string FPath;
};

void WriteFile(const std::string& APath, const std::string& AContent);
// A shell script, made executable.
void WriteScript(const std::string& APath, const std::string& ABody);
std::string ReadFile(const std::string& APath);
// AText as one word of a shell script.
std::string ShellQuote(const std::string& AText);
// The lines of a file, without their line ends.
std::vector<std::string> ReadLines(const std::string& APath);

}  // namespace sarvonite::test
