/*
 * Creates a uniquely named folder with mkdtemp and deletes its whole tree at the end.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sarvonite::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR gives /tmp; mkdtemp overwrites the X's in place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sarvonite-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

}  // namespace sarvonite::test
