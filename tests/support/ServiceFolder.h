#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace sarvonite::test {

// Whether the tool recorded its outcome in row AId of the archive AArchive.
bool Marked(const std::string& AArchive, int32_t AId);

class FirebirdServer;

// Waits for a condition, within a generous bound that only a hang reaches.
bool WaitUntil(const std::function<bool()>& ACondition);
// Whether a condition, checked often, holds within ASeconds.
bool Within(double ASeconds, const std::function<bool()>& ACondition);

// What the publisher tool does after recording its run, in this order.
struct ToolAction {
    std::string started{};  // a file it creates, when given
    // The users whose runs hang, before any mark: such a run never ends by itself. When pids is
    // given, it first starts a process that hangs too, and appends "<its own id> <that
    // process's id>" to pids, one run a line.
    std::vector<int32_t> hangs{};
    std::string pids{};
    // Linux: whether the hanging tool, and the process it starts, ignore SIGTERM, as a program
    // slow to clean up does. Windows has nothing of the kind: a job is ended at once.
    bool toolIgnoresSigterm = false;
    bool childIgnoresSigterm = false;
    // The archive of each user whose rows it marks as a real publisher does, from a process of
    // its own; it exits with 3 when it cannot.
    std::vector<std::pair<int32_t, std::string>> marks{};
    std::string release{};  // a file it waits for, when given
    std::string ended{};    // a file it appends "ended" to, when given
    int exitCode = 0;
};

// Writes the publisher tool DariziziRodor.exe into AFolder: it writes its arguments, one a
// line, to "args" beside it and appends "user|company|operation|row" to "runs" beside it, then
// does AAction. A shell script on Linux, a compiled tool on Windows.
void WritePublisherTool(const std::string& AFolder, const ToolAction& AAction = {});

// The settings file "DariziziRodor.ini" of the compiled tool of the Windows tests, which does
// AAction: one "key=value" a line.
std::string PublisherToolSettings(const ToolAction& AAction);

// The line that the program says of a run ended at the limit, its seconds written N.
std::string InterruptedLine(int32_t AUser, int32_t AId);
// AOut with the seconds of each such line written N; the seconds go to ASeconds, in order.
std::string WithSecondsAsN(const std::string& AOut, std::vector<long>& ASeconds);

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
    // The publisher tool, which records every run in "runs".
    void Tool(const ToolAction& AAction = {});
    // A shell script that records the run, then runs AShellBody (Linux).
    void Tool(const std::string& AShellBody);
    // A tool that also records the outcome in the row, in the archive of the user it is given.
    void MarkingTool(const std::vector<std::pair<int32_t, std::string>>& AArchives);
    std::vector<std::string> Runs() const;
    // How many of the runs were ARun ("user|company|operation|row").
    size_t RunsOf(const std::string& ARun) const;
    // An archive reached through a "dati.ini" that names AHost and the alias "archivio": the
    // path a user's parameter gives.
    std::string Through(const std::string& AName, const std::string& AHost) const;
    // The processes of each hanging run of a tool whose pids file is "pids" in the folder: the
    // tool's own id and that of the process it started.
    struct HungRun {
        int64_t tool;
        int64_t child;
    };
    std::vector<HungRun> Hung() const;

    TempDir dir;
    // When set, the databases made next are that server's, and the settings and each archive's
    // dati.ini reach them through it.
    const FirebirdServer* server = nullptr;
};

}  // namespace sarvonite::test
