#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exception.h"

extern char** environ;

namespace sarvonite {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RAII holders for the spawn attributes, released on every path.
struct SpawnFileActions {
    posix_spawn_file_actions_t value;
    SpawnFileActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};

void Check(int AResult, const char* AOperation) {
    if (AResult != 0) throw EOSError::FromCode(AResult, AOperation);
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& ACommandLine) {
    std::vector<std::string> result;
    const size_t size = ACommandLine.size();
    size_t i = 0;

    // The program name knows no escapes.
    std::string program;
    if (i < size && ACommandLine[i] == '"') {
        ++i;
        while (i < size && ACommandLine[i] != '"') program += ACommandLine[i++];
        if (i < size) ++i;
    } else {
        while (i < size && !IsBlank(ACommandLine[i])) program += ACommandLine[i++];
    }
    if (program.empty() && i == 0) return result;
    result.push_back(program);

    for (;;) {
        while (i < size && IsBlank(ACommandLine[i])) ++i;
        if (i >= size) break;
        std::string argument;
        bool quoted = false;
        while (i < size && (quoted || !IsBlank(ACommandLine[i]))) {
            size_t backslashes = 0;
            while (i < size && ACommandLine[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < size && ACommandLine[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                    ++i;
                } else if (quoted && i + 1 < size && ACommandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.append(backslashes, '\\');
                if (backslashes == 0 && i < size) argument += ACommandLine[i++];
            }
        }
        result.push_back(argument);
    }
    return result;
}

std::string QuoteArgument(const std::string& AArgument) {
    std::string result = "\"";
    size_t backslashes = 0;
    for (char c : AArgument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            result.append(backslashes * 2 + 1, '\\');
        } else {
            result.append(backslashes, '\\');
        }
        backslashes = 0;
        result += c;
    }
    // Backslashes before the closing quote are doubled, or they would escape it.
    result.append(backslashes * 2, '\\');
    result += '"';
    return result;
}

uint32_t RunProcess(const std::string& ACommandLine) {
    std::vector<std::string> arguments = SplitCommandLine(ACommandLine);
    if (arguments.empty() || arguments[0].empty()) throw EOSError::FromCode(ENOENT, "no program named");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnFileActions actions;
    Check(posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
    Check(posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    SpawnAttributes attributes;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    Check(posix_spawnattr_setflags(&attributes.value,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");
    Check(posix_spawnattr_setpgroup(&attributes.value, 0), "posix_spawnattr_setpgroup");
    Check(posix_spawnattr_setsigmask(&attributes.value, &empty), "posix_spawnattr_setsigmask");
    Check(posix_spawnattr_setsigdefault(&attributes.value, &defaults), "posix_spawnattr_setsigdefault");

    pid_t pid;
    int started = posix_spawn(&pid, argv[0], &actions.value, &attributes.value, argv.data(), environ);
    if (started != 0) throw EOSError::FromCode(started, "posix_spawn " + arguments[0]);

    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw EOSError::FromCode(errno, "waitpid");
    }
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

}  // namespace sarvonite
