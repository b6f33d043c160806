// The tool as a shell script.

#include <string>

#include "support/Files.h"
#include "support/ServiceFolder.h"

namespace sarvonite::test {

// Builds the script in the order it runs: record the arguments, signal the start, hang, mark the
// row, wait for release, signal the end, exit. The files args (last run only) and runs (one line a
// run) lie beside the script, whatever the working directory.
void WritePublisherTool(const std::string& AFolder, const ToolAction& AAction) {
    std::string body = "dir=$(dirname \"$0\")\n"
                       "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
                       "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >> \"$dir/runs\"\n";
    if (!AAction.started.empty()) body += "touch " + ShellQuote(AAction.started) + "\n";
    if (!AAction.hangs.empty()) {
        std::string users;
        // Users 7 and 9 give the case pattern "7|9)".
        for (int32_t user : AAction.hangs) users += (users.empty() ? "" : "|") + std::to_string(user);
        body += "case \"$1\" in\n" + users + ")\n";
        // The child first: an ignored signal stays ignored in what the shell starts afterwards.
        if (!AAction.pids.empty()) {
            // exec lets sleep take over the subshell's pid, so $! names the sleep itself. The line
            // "tool child" is what ServiceFolder::Hung parses.
            body += std::string("(") + (AAction.childIgnoresSigterm ? "trap '' TERM; " : "") + "exec sleep 600) &\n" +
                    "echo \"$$ $!\" >> " + ShellQuote(AAction.pids) + "\n";
        }
        if (AAction.toolIgnoresSigterm) body += "trap '' TERM\n";
        // A hanging run leaves here with status 1 and never reaches the marking below.
        body += "sleep 600\nexit 1;;\nesac\n";
    }
    if (!AAction.marks.empty()) {
        body += "case \"$1\" in\n";
        for (const auto& [user, archive] : AAction.marks) {
            body += std::to_string(user) + ") db=" + ShellQuote(archive) + ";;\n";
        }
        body += "esac\nprintf 'UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = %s;\\nCOMMIT;\\n' "
                "\"$4\" | isql-fb -q -user SYSDBA \"$db\" > /dev/null || exit 3\n";
    }
    if (!AAction.release.empty()) {
        body += "while [ ! -e " + ShellQuote(AAction.release) + " ]; do sleep 0.01; done\n";
    }
    if (!AAction.ended.empty()) body += "echo ended >> " + ShellQuote(AAction.ended) + "\n";
    body += "exit " + std::to_string(AAction.exitCode) + "\n";
    // AFolder must end with a separator, since the name is simply appended.
    WriteScript(AFolder + "DariziziRodor.exe", body);
}

void ServiceFolder::Tool(const std::string& AShellBody) {
    WriteScript(dir / "DariziziRodor.exe",
                "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >> " + ShellQuote(dir / "runs") + "\n" + AShellBody);
}

}  // namespace sarvonite::test
