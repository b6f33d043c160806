// A copy of the compiled tool of the Windows tests, with its settings file and the test-only
// gds32.dll beside it (the tool loads the client to mark rows).

#include <filesystem>
#include <string>

#include "platform/WindowsText.h"
#include "support/Files.h"
#include "support/ServiceFolder.h"

namespace sarvonite::test {

void WritePublisherTool(const std::string& AFolder, const ToolAction& AAction) {
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(SARVONITE_PUBLISHER_TOOL, Utf8ToWide(AFolder + "DariziziRodor.exe"), overwrite);
    std::filesystem::copy_file(SARVONITE_TEST_GDS32, Utf8ToWide(AFolder + "gds32.dll"), overwrite);
    WriteFile(AFolder + "DariziziRodor.ini", PublisherToolSettings(AAction));
}

}  // namespace sarvonite::test
