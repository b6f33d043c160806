#pragma once

#include <string>

namespace sarvonite::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending with the platform's separator ("/" or "\\").
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& AName) const { return FPath + AName; }

private:
    std::string FPath;
};

}  // namespace sarvonite::test
