#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace sarvonite::test {

// Waits for a condition, within a generous bound that only a hang reaches.
bool WaitUntil(const std::function<bool()>& ACondition);

// The folder the service runs from: its settings file, the user database, archives in
// folders of their own, and a scripted publisher tool that records every run.
class ServiceFolder {
public:
    struct User {
        int32_t code;
        std::string ditta;
        std::optional<std::string> sarvonite;  // the parameter "SARVONITE", absent when empty
        std::optional<std::string> archivio;   // the parameter "Archivio"
    };

    // The user database and a settings file that names it.
    void CreateUsers(const std::vector<User>& AUsers, const std::string& AExtraSql = "");
    // An archive at <name>/archivio.fdb with pending album rows of these numbers; gives its path.
    std::string Archive(const std::string& AName, const std::vector<int32_t>& APending = {},
                        const std::string& AExtraSql = "");
    // The publisher tool: appends "user|company|operation|row" to "runs", then runs ABody.
    void Tool(const std::string& ABody = "exit 0\n");
    // A tool that also records the outcome in the row, in the archive of the user it is given
    // (from a process of its own, as a real publisher does); it fails when it cannot.
    void MarkingTool(const std::vector<std::pair<int32_t, std::string>>& AArchives);
    std::vector<std::string> Runs() const;

    TempDir dir;
};

}  // namespace sarvonite::test
