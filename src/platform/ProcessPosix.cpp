// posix_spawn, never a shell: the arguments are those the Windows runtime would cut from the
// command line. The child leads a process group of its own, so the terminal's Ctrl+C does not
// reach it; its standard input is /dev/null, since a read from the terminal by a process outside
// the foreground group would stop it and the wait would never end; descriptors above standard
// error are closed, the signal mask and the fatal signals' actions are the defaults. A child
// ended by signal N gives 128 + N.

#include "platform/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Exception.h"

extern char** environ;

namespace sarvonite {

namespace {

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

// What posix_spawn would refuse: stat and access for the file, and the first bytes for its
// format (an ELF binary or a "#!" script; the C library runs no other file). A program that may
// be run but not read is given the benefit of the doubt.
void CheckStartable(const std::string& AProgram) {
    struct stat info;
    if (stat(AProgram.c_str(), &info) != 0) throw EOSError::FromCode(errno);
    if (!S_ISREG(info.st_mode)) throw EOSError::FromCode(EACCES);
    if (access(AProgram.c_str(), X_OK) != 0) throw EOSError::FromCode(errno);
    const int descriptor = open(AProgram.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    char head[4] = {};
    const ssize_t count = read(descriptor, head, sizeof head);
    close(descriptor);
    const bool elf = count == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    const bool script = count >= 2 && head[0] == '#' && head[1] == '!';
    if (!elf && !script) throw EOSError::FromCode(ENOEXEC);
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

void EndProcessAtOnce(int AStatus) { _exit(AStatus); }

}  // namespace sarvonite
