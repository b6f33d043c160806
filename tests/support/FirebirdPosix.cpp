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
// AIsql: the program, with the words that start it.
void RunIsql(const std::string& AScript, const std::string& ADatabase = "",
             const std::vector<std::string>& AEnvironment = {}, const std::string& AIsql = "isql-fb") {
    TempDir dir;
    WriteFile(dir / "script.sql", AScript);
    std::string command = "/usr/bin/env";
    for (const auto& setting : AEnvironment) command += " " + Quoted(setting);
    command += " " + AIsql + " -q -bail -m -o " + Quoted(dir / "output") + " -i " + Quoted(dir / "script.sql");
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

std::string Firebird4Tree() {
    static const std::string tree = [] {
        const std::string path = SARVONITE_FIREBIRD4_TREE "/";
        return std::filesystem::exists(path + "../ready") ? path : std::string();
    }();
    return tree;
}

namespace {

// The unpacked Firebird 4's engine folder, and its programs' command words: its own loader, with
// its libraries before the system's.
std::string Firebird4Engine() { return Firebird4Tree() + "usr/lib/x86_64-linux-gnu/firebird/4.0/"; }
std::vector<std::string> Firebird4Command(const std::string& AProgram) {
    const std::string tree = Firebird4Tree();
    return {tree + "usr/lib64/ld-linux-x86-64.so.2", "--library-path",
            tree + "usr/lib/x86_64-linux-gnu:" + Firebird4Engine() + "lib", tree + "usr/lib/firebird/4.0/bin/" + AProgram};
}

// A configuration folder for Firebird 4 without firebird.conf. Its plugins must lie in the folder
// itself: the engine refuses a plugin whose real path is not the one it asked for.
void LayOutFirebird4Root(const std::string& ARoot) {
    namespace fs = std::filesystem;
    const std::string engine = Firebird4Engine();
    fs::create_directories(ARoot + "intl");
    fs::copy_file(engine + "intl/libfbintl.so", ARoot + "intl/libfbintl.so");
    fs::copy_file(Firebird4Tree() + "etc/firebird/4.0/fbintl.conf", ARoot + "intl/fbintl.conf");
    fs::copy_file(Firebird4Tree() + "etc/firebird/4.0/plugins.conf", ARoot + "plugins.conf");
    fs::copy_file(engine + "firebird.msg", ARoot + "firebird.msg");
    // Linked where the file system allows, as copies elsewhere.
    for (const auto& entry : fs::recursive_directory_iterator(engine + "plugins")) {
        const fs::path to = ARoot + "plugins/" + fs::relative(entry.path(), engine + "plugins").string();
        if (entry.is_directory()) {
            fs::create_directories(to);
            continue;
        }
        fs::create_directories(to.parent_path());
        std::error_code linked;
        fs::create_hard_link(entry.path(), to, linked);
        if (linked) fs::copy_file(entry.path(), to);
    }
}

std::string Words(const std::vector<std::string>& AWords) {
    std::string text;
    for (const auto& word : AWords) text += (text.empty() ? "" : " ") + Quoted(word);
    return text;
}

// Runs the unpacked Firebird 4's isql embedded on a script, in a configuration folder whose
// firebird.conf is AFirebirdConf.
void RunFirebird4Isql(const std::string& AScript, const std::string& ADatabase, const std::string& AFirebirdConf) {
    TempDir root;
    LayOutFirebird4Root(root.Path());
    WriteFile(root / "firebird.conf", AFirebirdConf);
    RunIsql(AScript, ADatabase, {"FIREBIRD=" + root.Path(), "FIREBIRD_LOCK=" + root / "lock"},
            Words(Firebird4Command("isql-fb")));
}

}  // namespace

void MakeFirebird4Database(const std::string& APath, const std::string& ADdl) {
    RunFirebird4Isql("CREATE DATABASE " + SqlQuote(APath) + " USER 'SYSDBA';\n" + ADdl + "\nCOMMIT;\n", "", "");
}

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

// Firebird 4's security database, made from the package's script, with the same password.
std::string Firebird4SecurityTemplate() {
    return Template(std::string("security4\n") + FirebirdServer::Password, [](const std::string& APath) {
        const std::string conf = "SecurityDatabase = " + APath + "\n";
        RunFirebird4Isql("CREATE DATABASE " + SqlQuote(APath) + " USER 'SYSDBA';\nINPUT " +
                             SqlQuote(Firebird4Tree() + "usr/share/firebird/4.0/security.sql") + ";\nCOMMIT;\n",
                         "", conf);
        RunFirebird4Isql("CREATE OR ALTER USER SYSDBA PASSWORD " + SqlQuote(FirebirdServer::Password) +
                             " USING PLUGIN Srp;\nCOMMIT;\n",
                         APath, conf);
    });
}

}  // namespace

std::string FirebirdServer::ServerPath(const std::string& APath) { return APath; }

FirebirdServer::FirebirdServer(const std::map<std::string, std::string>& AAliases,
                               const std::string& AConfiguration, Engine AEngine)
    : FEngine(AEngine) {
    const std::string root = FRoot.Path();
    if (FEngine == Engine::Firebird4) {
        if (Firebird4Tree().empty()) throw std::runtime_error("no Firebird 4 unpacked (scripts/install-firebird4)");
        LayOutFirebird4Root(root);
        CopyTemplate(Firebird4SecurityTemplate(), root + "security.fdb");
    } else {
        LinkFirebirdFiles(root);
        CopyTemplate(SecurityTemplate(), root + "security.fdb");
    }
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
    std::vector<std::string> words = FEngine == Engine::Firebird4 ? Firebird4Command("firebird")
                                                                   : std::vector<std::string>{"/usr/sbin/firebird"};
    const std::string program = words.front();
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root + "server.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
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
