#include "support/Firebird.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/Process.h"
#include "support/Files.h"

extern char** environ;

namespace sarvonite::test {

namespace {

std::string Quoted(const std::string& AText) { return QuoteArgument(AText); }

// Runs isql-fb on a script; AEnvironment is prepended as NAME=value words through env(1).
void RunIsql(const std::string& AScript, const std::string& ADatabase = "",
             const std::vector<std::string>& AEnvironment = {}) {
    TempDir dir;
    WriteFile(dir / "script.sql", AScript);
    std::string command = "/usr/bin/env";
    for (const auto& setting : AEnvironment) command += " " + Quoted(setting);
    command += " isql-fb -q -bail -m -o " + Quoted(dir / "output") + " -i " + Quoted(dir / "script.sql");
    if (!ADatabase.empty()) command += " -user SYSDBA " + Quoted(ADatabase);
    if (RunProcess(command) != 0) throw std::runtime_error("isql-fb failed:\n" + ReadFile(dir / "output"));
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int APort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(APort));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

namespace {

void LinkFirebirdFiles(const std::string& ARoot) {
    // The engine loads character sets only from a real intl folder: linked, it refuses every
    // character set that is not built in ("CHARACTER SET WIN1252 is not installed").
    std::filesystem::create_directory(ARoot + "intl");
    for (const auto& entry : std::filesystem::directory_iterator(std::string(SARVONITE_FIREBIRD_ROOT) + "intl")) {
        std::filesystem::copy_file(entry.path(), ARoot + "intl/" + entry.path().filename().string());
    }
    for (const char* name : {"UDF", "plugins", "firebird.msg", "plugins.conf"}) {
        std::filesystem::create_symlink(std::string(SARVONITE_FIREBIRD_ROOT) + name, ARoot + name);
    }
}

// The installation's own security database, as its databases.conf names it ("security.db").
std::string InstalledSecurityDatabase() {
    static const std::string path = [] {
        const std::string command = "env -u FIREBIRD_LOCK FIREBIRD=" + ShellQuote(SARVONITE_FIREBIRD_ROOT) +
                                    " fbsvcmgr service_mgr info_user_dbpath 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
            pclose(pipe);
        }
        const std::string label = "Security database: ";
        if (output.rfind(label, 0) != 0) throw std::runtime_error("no security database found: " + output);
        return output.substr(label.size(), output.find_first_of("\r\n") - label.size());
    }();
    return path;
}

}  // namespace

FirebirdConfiguration::FirebirdConfiguration(const std::string& AFirebirdConf) {
    LinkFirebirdFiles(FRoot.Path());
    WriteFile(FRoot / "firebird.conf", AFirebirdConf);
}

std::string TemplateFolder() { return SARVONITE_TEST_TEMPLATES "/"; }

void WithFileLock(const std::string& APath, const std::function<void()>& AWork) {
    // Closing the descriptor lets the lock go, also when AWork raises.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) close(fd);
        }
    } file{open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (file.fd < 0) throw std::runtime_error("cannot open " + APath);
    while (flock(file.fd, LOCK_EX) != 0) {
        if (errno != EINTR) throw std::runtime_error("cannot lock " + APath);
    }
    AWork();
}

void MakeDatabase(const std::string& APath, const std::string& ADdl) {
    RunIsql("CREATE DATABASE " + SqlQuote(APath) + " USER 'SYSDBA';\n" + ADdl + "\nCOMMIT;\n");
}

namespace {

// The installation's security database in which SYSDBA's password is the servers' own.
std::string SecurityTemplate() {
    return Template(std::string("security\n") + FirebirdServer::Password, [](const std::string& APath) {
        std::filesystem::copy_file(InstalledSecurityDatabase(), APath);
        // isql changes the security database that the configuration names: this one, never the
        // installation's.
        TempDir root;
        LinkFirebirdFiles(root.Path());
        WriteFile(root / "firebird.conf", "SecurityDatabase = " + APath + "\n");
        RunIsql("CREATE OR ALTER USER SYSDBA PASSWORD " + SqlQuote(FirebirdServer::Password) +
                    " USING PLUGIN Srp;\nCOMMIT;\n",
                APath, {"FIREBIRD=" + root.Path(), "FIREBIRD_LOCK=" + root / "lock"});
    });
}

}  // namespace

std::string FirebirdServer::ServerPath(const std::string& APath) { return APath; }

FirebirdServer::FirebirdServer(const std::map<std::string, std::string>& AAliases,
                               const std::string& AConfiguration) {
    const std::string root = FRoot.Path();
    LinkFirebirdFiles(root);
    CopyTemplate(SecurityTemplate(), root + "security.fdb");
    FPort = FreePort();
    WriteConfiguration(AAliases, AConfiguration);
    Start();
}

void FirebirdServer::Start() {
    if (FPid != 0) return;
    const std::string root = FRoot.Path();
    const std::vector<std::string> environment = {"FIREBIRD=" + root, "FIREBIRD_LOCK=" + root + "lock"};
    std::vector<std::string> settings;
    for (char** entry = environ; *entry; ++entry) {
        std::string setting = *entry;
        if (setting.rfind("FIREBIRD=", 0) != 0 && setting.rfind("FIREBIRD_LOCK=", 0) != 0) settings.push_back(setting);
    }
    settings.insert(settings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::string program = "/usr/sbin/firebird";
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root + "server.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start the Firebird server");
    FPid = pid;

    for (int attempt = 0; attempt < 200 && !Accepts(FPort); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!Accepts(FPort)) {
        Stop();
        throw std::runtime_error("the Firebird server did not start: " + Log());
    }
}

void FirebirdServer::Stop() {
    if (FPid == 0) return;
    // Killed, not asked to end: about one server in three takes a SIGTERM and never ends, and a
    // test's server has nothing to finish (a commit is on disk when it returns, its writes forced).
    kill(FPid, SIGKILL);
    while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FPid = 0;
}

FirebirdServer::~FirebirdServer() { Stop(); }

}  // namespace sarvonite::test
