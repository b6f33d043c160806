// posix_spawn, never a shell: the arguments are those the Windows runtime would cut from the
// command line. The child leads a process group of its own, so the terminal's Ctrl+C does not
// reach it and the run can signal the whole group; its standard input is /dev/null, since a read
// from the terminal by a process outside the foreground group would stop it and the wait would
// never end; descriptors above standard error are closed, the signal mask and the fatal signals'
// actions are the defaults. A child ended by signal N gives 128 + N.
//
// A thread of the run waits for the child's end with WNOWAIT: the child stays a zombie, holding
// its pid and so its group's id, until Wait reaps it. Until then no other process can take that
// id, and signalling the group can never reach a stranger.

#include "platform/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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

// One child and the thread that watches for its end.
class TPosixRun : public TProcessRun {
public:
    TPosixRun(pid_t APid, std::function<void()> AOnEnd) : FPid(APid) {
        try {
            FWatcher = std::thread(&TPosixRun::Watch, this, std::move(AOnEnd));
        } catch (const std::system_error& e) {
            // Without a watcher nobody would reap the child: it goes, with its group.
            kill(-FPid, SIGKILL);
            Reap();
            throw EOSError::FromCode(e.code().value(), "thread creation");
        }
    }

    ~TPosixRun() override {
        try {
            Wait();
        } catch (const std::exception&) {
            // A destructor cannot report; the child has been waited for as far as it could be.
        }
    }

    uint32_t Wait() override {
        if (FWatcher.joinable()) FWatcher.join();
        std::lock_guard<std::mutex> guard(FLock);
        if (FReaped) return FExitCode;
        if (FWatchError != 0) {
            // The child is no longer ours to wait for (something else reaped it), so its id is
            // not ours to signal either.
            FReaped = true;
            throw EOSError::FromCode(FWatchError, "waitid");
        }
        const int status = Reap();
        if (WIFEXITED(status)) {
            FExitCode = static_cast<uint32_t>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            FExitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
        } else {
            FExitCode = 1;
        }
        return FExitCode;
    }

    void AskToEnd() override { Signal(SIGTERM); }
    void EndAll() override { Signal(SIGKILL); }

private:
    void Watch(std::function<void()> AOnEnd) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR) {
                FWatchError = errno;
                break;
            }
        }
        if (AOnEnd) AOnEnd();
    }

    // From here on the child's id is not ours to signal, whether waitpid succeeds or not.
    int Reap() {
        int status = 0;
        FReaped = true;
        while (waitpid(FPid, &status, 0) < 0) {
            if (errno != EINTR) throw EOSError::FromCode(errno, "waitpid");
        }
        return status;
    }

    // Under the lock that Wait reaps under, so a request from another thread never meets a
    // reused id. A group already empty is no failure.
    void Signal(int ASignal) {
        std::lock_guard<std::mutex> guard(FLock);
        if (FReaped) return;
        if (kill(-FPid, ASignal) != 0 && errno != ESRCH) throw EOSError::FromCode(errno, "kill");
    }

    const pid_t FPid;
    std::thread FWatcher;
    // Written by the watcher before it ends; read after the join.
    int FWatchError = 0;
    std::mutex FLock;
    bool FReaped = false;
    uint32_t FExitCode = 0;
};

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

std::unique_ptr<TProcessRun> StartProcess(const std::string& ACommandLine, std::function<void()> AOnEnd) {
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
    return std::make_unique<TPosixRun>(pid, std::move(AOnEnd));
}

void EndProcessAtOnce(int AStatus) { _exit(AStatus); }

}  // namespace sarvonite
