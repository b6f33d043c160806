#include <sys/stat.h>

#include "support/Files.h"

namespace sarvonite::test {

void WriteScript(const std::string& APath, const std::string& ABody) {
    WriteFile(APath, "#!/bin/sh\n" + ABody);
    chmod(APath.c_str(), 0755);
}

}  // namespace sarvonite::test
