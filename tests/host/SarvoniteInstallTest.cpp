// The Linux package installed as its INSTALL.txt says, command by command, and the service run
// as its systemd unit runs it: the unit's user, environment, folder and restrictions, rebuilt
// here with a mount namespace, setpriv and a control group of its own (no systemd runs here);
// real databases, the real program, and a publisher tool that opens the archive too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConsoleTexts.h"
#include "Detached.h"
#include "database/BremDBUtility.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/ServiceFolder.h"
#include "support/TempDir.h"

// The kernel's own refusal of memory that is written, then executed (Linux 6.3), which is what
// MemoryDenyWriteExecute= asks for; Debian 12's headers predate it.
#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace sarvonite {
namespace {

using Lines = std::vector<std::string>;

constexpr double BoundSeconds = 30;

bool Has(const std::string& AProgram) { return test::CommandOutput("command -v " + AProgram).second == 0; }

std::string Replaced(std::string AText, const std::string& AFrom, const std::string& ATo) {
    for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size())) {
        AText.replace(at, AFrom.size(), ATo);
    }
    return AText;
}

// The [Service] section of a unit file: each setting's values, in order (an empty assignment
// resets the list, as systemd reads it).
std::multimap<std::string, std::string> ServiceSettings(const std::string& AUnit) {
    std::multimap<std::string, std::string> settings;
    std::istringstream in(AUnit);
    bool service = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            service = line == "[Service]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!service || equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (value.empty()) settings.erase(key);
        else settings.emplace(key, value);
    }
    return settings;
}

std::vector<std::string> Words(const std::string& AText) {
    std::istringstream in(AText);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// How this test meets each setting of the unit's [Service] section: those it rebuilds, and
// those it cannot, with the reason. A setting in neither fails the test, so that a new one is
// either rebuilt here or named.
const std::set<std::string> Rebuilt = {
    "User", "WorkingDirectory", "ExecStart", "EnvironmentFile", "Environment", "StandardInput",
    "RuntimeDirectory", "RuntimeDirectoryMode", "RuntimeDirectoryPreserve", "KillMode", "ProtectSystem",
    "ReadWritePaths", "PrivateTmp", "ProtectHome", "PrivateDevices", "ProtectKernelTunables",
    "ProtectControlGroups", "ProtectHostname", "ProtectProc", "ProcSubset", "NoNewPrivileges",
    "CapabilityBoundingSet", "MemoryDenyWriteExecute", "UMask", "PrivateMounts"};
const std::map<std::string, std::string> NotRebuilt = {
    {"ExecReload", "its SIGUSR1 is the Unattended suite's"},
    {"Type", "its notifications are the StatusServer suite's"},
    {"NotifyAccess", "its notifications are the StatusServer suite's"},
    {"TimeoutStopSec", "a stop here waits a bounded time"},
    {"Restart", "no service manager restarts it"},
    {"RestartSec", "no service manager restarts it"},
    {"PrivateUsers", "a user namespace of systemd's own mapping"},
    {"ProtectKernelModules", "its system call filter (the modules folder is read-only here)"},
    {"ProtectKernelLogs", "its system call filter (/dev/kmsg and /proc/kmsg are absent here)"},
    {"ProtectClock", "its system call filter (no clock device here)"},
    {"RestrictNamespaces", "a seccomp filter"},
    {"RestrictRealtime", "a seccomp filter"},
    {"RestrictSUIDSGID", "a seccomp filter"},
    {"RestrictAddressFamilies", "a seccomp filter"},
    {"LockPersonality", "a seccomp filter"},
    {"SystemCallArchitectures", "a seccomp filter"},
    {"SystemCallFilter", "a seccomp filter"},
    {"SystemCallErrorNumber", "a seccomp filter"},
    {"RemoveIPC", "done by the service manager at the stop"},
};

// The folders of a machine that the unit and the text name, and where they are here.
struct Machine {
    test::TempDir root;
    std::string opt = root / "opt/";       // /opt/
    std::string srv = root / "srv/";       // /srv/
    std::string run = root / "run/";       // /run/
    std::string etc = root / "etc/";       // /etc/, for /etc/sarvonite
    std::string units = root / "systemd";  // /etc/systemd/system
    std::string dev = root / "dev";        // the unit's /dev, laid out before it covers the real one

    Machine() {
        for (const auto& folder : {opt, srv, run, dev, etc, units}) std::filesystem::create_directory(folder);
    }
    // A path of the text as the commands run here reach it: the folders of the test's own. The
    // service reaches them by the text's paths, in its mount namespace.
    std::string Here(const std::string& AText) const {
        std::string text = AText;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"/etc/systemd/system", units},
                                       {"/etc/sarvonite", etc + "sarvonite"},
                                       {"/opt/", opt},
                                       {"/srv/", srv}}) {
            text = Replaced(text, from, to);
        }
        return text;
    }
};

// Whether AName is APrefix and the id of a process that is gone.
bool LeftOver(const std::string& AName, const std::string& APrefix) {
    if (AName.size() <= APrefix.size() || AName.rfind(APrefix, 0) != 0 ||
        AName.find_first_not_of("0123456789", APrefix.size()) != std::string::npos) {
        return false;
    }
    return kill(static_cast<pid_t>(std::stol(AName.substr(APrefix.size()))), 0) != 0 && errno == ESRCH;
}

// A system user made as the text makes it, under a name of the test's own, removed at the end.
class SystemUser {
public:
    static inline const std::string Prefix = "sarvonite-t";

    explicit SystemUser(std::string AName) : FName(std::move(AName)) {}
    // The users that runs of this suite ended by a signal left behind: those of a process that
    // is gone.
    static void RemoveLeftOvers() {
        for (const auto& line : test::ReadLines("/etc/passwd")) {
            const std::string name = line.substr(0, line.find(':'));
            if (LeftOver(name, Prefix)) test::CommandOutput("userdel " + name);
        }
    }
    ~SystemUser() {
        if (getpwnam(FName.c_str())) test::CommandOutput("userdel " + FName);
    }
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;

    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

// A control group of its own, where the unit's processes live: what is left in it once the
// service has gone is killed, as systemd does with KillMode=mixed.
class ControlGroup {
public:
    static inline const std::string Prefix = "sarvonite-test-";

    ControlGroup() {
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            if (line.find(" - cgroup2 ") == std::string::npos) continue;
            const std::string root = Words(line)[4] + "/";
            FPath = root + Prefix + std::to_string(getpid());
            // Those that runs of this suite ended by a signal left behind.
            std::error_code unreadable;
            for (const auto& entry : std::filesystem::directory_iterator(root, unreadable)) {
                if (geteuid() != 0 || !LeftOver(entry.path().filename().string(), Prefix)) continue;
                test::WriteFile(entry.path().string() + "/cgroup.kill", "1");
                test::WaitUntil([&] { return test::ReadLines(entry.path().string() + "/cgroup.procs").empty(); });
                rmdir(entry.path().c_str());
            }
            break;
        }
        std::error_code made;
        // Only root may make one, and only a kernel with cgroup.kill (5.14) kills what it holds;
        // without them, the suite skips.
        if (!FPath.empty() && !std::filesystem::create_directory(FPath, made)) FPath.clear();
        if (!FPath.empty() && !std::filesystem::exists(FPath + "/cgroup.kill")) {
            rmdir(FPath.c_str());
            FPath.clear();
        }
    }
    ~ControlGroup() {
        if (FPath.empty()) return;
        Kill();
        rmdir(FPath.c_str());
    }
    ControlGroup(const ControlGroup&) = delete;
    ControlGroup& operator=(const ControlGroup&) = delete;

    bool Exists() const { return !FPath.empty(); }
    std::string Procs() const { return FPath + "/cgroup.procs"; }
    Lines Processes() const { return test::ReadLines(Procs()); }
    // Kills every process in it and waits until it is empty.
    bool Kill() const {
        test::WriteFile(FPath + "/cgroup.kill", "1");
        return test::WaitUntil([&] { return Processes().empty(); });
    }

private:
    std::string FPath;
};

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "making the service's system user, as the text does, takes root";
        for (const char* program : {"useradd", "userdel", "unshare", "setpriv", "isql-fb"}) {
            if (!Has(program)) GTEST_SKIP() << "no " << program << " here";
        }
        if (!group.Exists()) GTEST_SKIP() << "no control group (cgroup2, with cgroup.kill) to hold the unit's processes";
        SystemUser::RemoveLeftOvers();
        unit = test::ReadFile(test::SourceFile("dist/sarvonite.service"));
        settings = ServiceSettings(unit);
    }

    // The package's folder as scripts/package lays it out, with the operator's publisher tool
    // beside it.
    void Unpack(const std::string& AToolBody) {
        namespace fs = std::filesystem;
        fs::create_directories(package + "db");
        fs::copy_file(SARVONITE_BINARY, package + "sarvonite");
        fs::copy_file(test::SourceFile("dist/ParametriTolvane-linux.ini"), package + "ParametriTolvane.ini");
        fs::copy_file(test::SourceFile("dist/INSTALL-linux.txt"), package + "INSTALL.txt");
        fs::copy_file(test::SourceFile("dist/sarvonite.service"), package + "sarvonite.service");
        fs::copy(test::SourceFile("dist/firebird"), package + "firebird", fs::copy_options::recursive);
        for (const char* ddl : {"db/archive.sql", "db/user.sql"}) fs::copy_file(test::SourceFile(ddl), package + ddl);
        test::WriteScript(package + "DariziziRodor.exe", AToolBody);
    }

    // The user database, with a company in WIN1252 (the engine's character sets must be found in
    // the package's configuration folder), and the archive of user 1 with these pending rows.
    void MakeDatabases(const std::vector<int32_t>& APending) {
        std::filesystem::create_directories(machine.srv + "archivi/rossi");
        const std::string win1252 =
            "ALTER TABLE UTENTI DROP DITTA;\n"
            "ALTER TABLE UTENTI ADD DITTA VARCHAR(30) CHARACTER SET WIN1252;\n"
            "DROP INDEX IX_TABSOFTDES_PARAMETRO;\n"
            "ALTER TABLE TABSOFTDES DROP INTESTAZIONE;\n"
            "ALTER TABLE TABSOFTDES ADD INTESTAZIONE VARCHAR(30) CHARACTER SET WIN1252 NOT NULL;\n"
            "CREATE INDEX IX_TABSOFTDES_PARAMETRO ON TABSOFTDES (UTENTE, INTESTAZIONE, PARAMETRO);\n";
        test::CreateUserDatabase(
            machine.srv + "archivi/utenti.fdb",
            win1252 + "INSERT INTO UTENTI (CODICE, DITTA) VALUES (1, 'Società');\n"
                      "INSERT INTO TABSOFTDES (UTENTE, INTESTAZIONE, PARAMETRO, VALORE) VALUES (1, 'Società', 'SARVONITE', 'ATTIVO');\n"
                      "INSERT INTO TABSOFTDES (UTENTE, INTESTAZIONE, PARAMETRO, VALORE) VALUES (1, 'Società', 'Archivio', '" +
                          Archive + "');\n");
        std::string rows;
        for (int32_t id : APending) {
            rows += "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + std::to_string(id) + ", 'ALBUM');\n";
        }
        test::CreateArchive(ArchiveHere(), rows);
    }

    // The commands of the text's "Installing" part, in order, run as root in the package's
    // folder. apt-get is left out (this machine's packages are checked instead), and so are
    // systemctl and journalctl: no systemd runs here.
    void FollowTheText() {
        const std::string text = test::ReadFile(package + "INSTALL.txt");
        const size_t from = text.find("\nInstalling\n");
        const size_t to = text.find("\nThe sandbox\n");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        std::istringstream part(text.substr(from, to - from));
        std::vector<std::string> commands;
        for (std::string line; std::getline(part, line);) {
            if (line.size() <= 7 || line.rfind("       ", 0) != 0 || line[7] == ' ') continue;
            const std::string command = line.substr(7);
            const std::string program = Words(command)[0];
            if (program == "apt-get") {
                for (const auto& word : Words(command)) {
                    if (word == "apt-get" || word == "install") continue;
                    const auto [said, status] = test::CommandOutput("dpkg-query -W -f='${Status}' " + word);
                    EXPECT_EQ(said, "install ok installed") << word;
                }
                continue;
            }
            if (program == "systemctl" || program == "journalctl") continue;
            commands.push_back(machine.Here(ForUser(command)));
        }
        ASSERT_FALSE(commands.empty());
        for (const auto& command : commands) {
            const auto [said, status] = test::CommandOutput("cd " + test::ShellQuote(package) + " && " + command);
            ASSERT_EQ(status, 0) << command << "\n" << said;
        }
        ASSERT_NE(getpwnam(user.Name().c_str()), nullptr);
    }

    // A command of the text, with the test's own user where it names the service's.
    std::string ForUser(const std::string& ACommand) const {
        std::string command = std::regex_replace(ACommand, std::regex("^(useradd .* )sarvonite$"), "$1" + user.Name());
        command = std::regex_replace(command, std::regex("(^| )sarvonite:sarvonite( |$)"),
                                     "$1" + user.Name() + ":" + user.Name() + "$2");
        return std::regex_replace(command, std::regex("(-[uog] )sarvonite( |$)"), "$1" + user.Name() + "$2");
    }

    std::vector<std::string> Values(const std::string& AKey) const {
        std::vector<std::string> values;
        for (auto [at, end] = settings.equal_range(AKey); at != end; ++at) values.push_back(at->second);
        return values;
    }
    std::string Value(const std::string& AKey) const {
        const auto values = Values(AKey);
        return values.empty() ? "" : values.back();
    }
    bool Yes(const std::string& AKey) const { return Value(AKey) == "yes" || Value(AKey) == "true"; }

    // The environment that systemd gives the service: its own variables, the user's, the unit's
    // Environment= and EnvironmentFile=; standard output is the journal. Then the sanitizers'
    // settings of this build, which are no part of the unit.
    std::vector<std::string> Environment() const {
        const passwd* entry = getpwnam(user.Name().c_str());
        std::vector<std::string> environment = {
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "USER=" + user.Name(),
            "LOGNAME=" + user.Name(), "HOME=/opt/sarvonite", "SHELL=" + std::string(entry->pw_shell),
            "RUNTIME_DIRECTORY=/run/" + Value("RuntimeDirectory"), JournalStream()};
        for (const auto& assignments : Values("Environment")) {
            for (const auto& assignment : Words(assignments)) environment.push_back(assignment);
        }
        for (const auto& file : Values("EnvironmentFile")) {
            for (const auto& line : test::ReadLines(machine.Here(file))) {
                if (!line.empty() && line[0] != '#') environment.push_back(line);
            }
        }
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        return environment;
    }

    // JOURNAL_STREAM as systemd sets it for the journal, which the file "out" stands for here.
    std::string JournalStream() const {
        struct stat info {};
        if (stat(Out().c_str(), &info) != 0) throw std::runtime_error("cannot stat " + Out());
        return "JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    std::string Out() const { return machine.root / "out"; }

    // The shell script, run as root in a mount and host name namespace of the service's own,
    // that lays out what the unit's restrictions make of the system, then becomes the service.
    std::string Sandbox() const {
        const std::string runtime = "/run/" + Value("RuntimeDirectory");
        std::string script = "set -e\n";
        // The unit's paths: the test's folders.
        for (const auto& [here, there] : {std::pair<std::string, std::string>{machine.opt, "/opt"},
                                          {machine.srv, "/srv"},
                                          {machine.run, "/run"}}) {
            script += "mount -n --bind " + test::ShellQuote(here) + " " + there + "\n";
        }
        const std::string dev = test::ShellQuote(machine.dev);
        if (Yes("PrivateDevices")) {
            // Only the harmless devices, laid out aside, moved over /dev once the rest is read-only.
            script += "mount -n -t tmpfs -o mode=0755,nosuid,noexec tmpfs " + dev + "\n"
                      "for d in null zero full random urandom tty; do touch " + dev + "/$d; mount -n --bind /dev/$d " +
                      dev + "/$d; done\n"
                      "mkdir " + dev + "/shm; mount -n -t tmpfs -o mode=1777,nosuid,nodev tmpfs " + dev + "/shm\n"
                      "ln -s /proc/self/fd " + dev + "/fd\n";
        }
        if (Value("ProtectSystem") == "strict") {
            // Every mount read-only but /proc and /dev (and /sys, unless the kernel's settings and
            // the control groups are protected).
            const bool sys = Yes("ProtectKernelTunables") && Yes("ProtectControlGroups");
            script += "for m in $(awk '{print $5}' /proc/self/mountinfo | sort -u); do\n"
                      "  case \"$m\" in /proc|/proc/*|/dev|/dev/*|" + dev + "|" + dev + "/*" +
                      (sys ? "" : "|/sys|/sys/*") + ") continue;; esac\n"
                      "  mount -n -o remount,bind,ro \"$m\"\n"
                      "done\n";
            for (const auto& paths : Values("ReadWritePaths")) {
                for (const auto& path : Words(paths)) {
                    script += "mount -n --bind " + path + " " + path + "; mount -n -o remount,bind,rw " + path + "\n";
                }
            }
            script += "mount -n --bind " + runtime + " " + runtime + "; mount -n -o remount,bind,rw " + runtime + "\n";
        }
        if (Yes("PrivateDevices")) script += "mount -n --move " + dev + " /dev\n";
        if (Yes("PrivateTmp")) {
            script += "mount -n -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp\n"
                      "mount -n -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp\n";
        }
        if (Value("ProtectHome") == "yes") {
            script += "for h in /home /root /run/user; do if [ -d $h ]; then mount -n -t tmpfs -o ro,mode=000 tmpfs $h; fi; done\n";
        }
        if (!Value("ProtectProc").empty() || Value("ProcSubset") == "pid") {
            std::string options = "nosuid,nodev,noexec";
            if (!Value("ProtectProc").empty()) options += ",hidepid=" + Value("ProtectProc");
            if (Value("ProcSubset") == "pid") options += ",subset=pid";
            script += "mount -n -t proc -o " + options + " proc /proc\n";
        }
        if (!Value("UMask").empty()) script += "umask " + Value("UMask") + "\n";
        script += "cd " + Value("WorkingDirectory") + "\n";
        std::string setpriv = "setpriv --reuid=" + user.Name() + " --regid=" + user.Name() + " --init-groups";
        if (Yes("NoNewPrivileges")) setpriv += " --no-new-privs";
        if (settings.count("CapabilityBoundingSet") == 0 && unit.find("\nCapabilityBoundingSet=\n") != std::string::npos) {
            setpriv += " --bounding-set=-all --inh-caps=-all";
        }
        std::string environment;
        for (const auto& setting : Environment()) environment += " " + test::ShellQuote(setting);
        return script + "exec " + setpriv + " -- env -i" + environment + " " + Value("ExecStart") + "\n";
    }

    // Whether the kernel refuses memory made executable after it was written, for a process
    // that asks it to.
    static bool KernelRefusesWriteExecute() {
        const pid_t child = fork();
        if (child == 0) _exit(prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) == 0 ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts the service as the unit does: in the control group, standard input /dev/null,
    // standard output and error the journal's stand-in.
    void Start() {
        // systemd makes the runtime folder for the user, and keeps it when asked to.
        const std::string runtime = machine.run + Value("RuntimeDirectory");
        if (!Yes("RuntimeDirectoryPreserve")) std::filesystem::remove_all(runtime);
        test::WriteFile(Out(), "");
        ASSERT_EQ(test::CommandOutput("install -d -o " + user.Name() + " -g " + user.Name() + " -m " + Value("RuntimeDirectoryMode") +
                         " " + test::ShellQuote(runtime))
                      .second,
                  0);
        const bool refuse = Yes("MemoryDenyWriteExecute") && KernelRefusesWriteExecute();
        if (Yes("MemoryDenyWriteExecute") && !refuse) std::cout << "MemoryDenyWriteExecute not rebuilt: the kernel cannot\n";
        std::vector<std::string> arguments = {"unshare", "--mount", "--propagation", "private"};
        if (Yes("ProtectHostname")) arguments.push_back("--uts");
        for (const char* word : {"--", "/bin/sh", "-c"}) arguments.push_back(word);
        arguments.push_back(Sandbox());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        const int procs = open(group.Procs().c_str(), O_WRONLY | O_CLOEXEC);
        const int out = open(Out().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(procs, 0);
        ASSERT_GE(out, 0);
        service = fork();
        ASSERT_GE(service, 0);
        if (service == 0) {
            // Only async-signal-safe calls until exec.
            char pid[16];
            int length = 0;
            for (pid_t value = getpid(); value > 0; value /= 10) pid[length++] = static_cast<char>('0' + value % 10);
            for (int i = 0; i < length / 2; ++i) std::swap(pid[i], pid[length - 1 - i]);
            if (write(procs, pid, static_cast<size_t>(length)) != length) _exit(125);
            setsid();
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            closefrom(STDERR_FILENO + 1);
            if (refuse && prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0) _exit(124);
            execve("/usr/bin/unshare", argv.data(), envp);
            _exit(127);
        }
        close(procs);
        close(out);
        ended = false;
    }

    bool Running() {
        if (!ended && waitpid(service, &status, WNOHANG) == service) ended = true;
        return !ended;
    }
    bool Ended(double ASeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The end of the unit once the service has gone, as KillMode=mixed has it: what is left in
    // it gets SIGKILL. Gives the processes that were left.
    Lines EndTheUnit() {
        EXPECT_EQ(Value("KillMode"), "mixed");
        const Lines left = group.Processes();
        EXPECT_TRUE(group.Kill());
        return left;
    }

    void TearDown() override {
        if (service > 0 && Running()) {
            kill(service, SIGKILL);
            waitpid(service, nullptr, 0);
        }
    }

    std::string Journal() const { return test::ReadFile(Out()); }
    Lines Runs() const { return test::ReadLines(machine.srv + "archivi/runs"); }
    std::string ArchiveHere() const { return machine.Here(Archive); }

    // Whether row AId is recorded as published (read once nothing else has the archive open).
    bool Marked(int32_t AId) const { return test::Marked(ArchiveHere(), AId); }

    // A journal line.
    static std::string Line(const std::string& AText) { return "<6>" + AText + "\n"; }
    static std::string Command(int32_t AId) {
        return Line("\"/opt/sarvonite/DariziziRodor.exe\" 1 Società PUBBLICAFOTO " + std::to_string(AId));
    }
    static std::string Head() {
        const std::string client = test::ClientLine();
        return Line(client.substr(0, client.size() - 2)) + Line(test::LoadingText + "1") + Line("- Utente 1, ditta Società");
    }

    // The publisher tool: it records its run in the archives' folder, the one it may write, and
    // marks the row in the archive that the service holds open, as a real publisher does. When
    // AWaits, it first says it started and waits for "release" there.
    static std::string Tool(bool AWaits) {
        std::string body = "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >> /srv/archivi/runs\n";
        if (AWaits) body += "touch /srv/archivi/started\nwhile [ ! -e /srv/archivi/release ]; do sleep 0.05; done\n";
        return body +
               "printf 'UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = %s;\\nCOMMIT;\\n' \"$4\" | "
               "isql-fb -q -user SYSDBA " + Archive + " > /dev/null || exit 3\n"
               "echo ended >> /srv/archivi/ended\n";
    }

    static inline const std::string Archive = "/srv/archivi/rossi/archivio.fdb";

    Machine machine;
    std::string package = machine.root / "package/";
    SystemUser user{SystemUser::Prefix + std::to_string(getpid())};
    ControlGroup group;
    std::string unit;
    std::multimap<std::string, std::string> settings;
    pid_t service = 0;
    int status = 0;
    bool ended = true;
};

TEST(SarvoniteUnit, EverySettingIsRebuiltByTheInstallSuiteOrNamed) {
    std::string named;
    for (const auto& [key, value] : ServiceSettings(test::ReadFile(test::SourceFile("dist/sarvonite.service")))) {
        if (Rebuilt.count(key)) continue;
        const auto reason = NotRebuilt.find(key);
        ASSERT_NE(reason, NotRebuilt.end()) << key << "= is neither rebuilt by this suite nor named as not rebuilt";
        if (named.find(key + "=") == std::string::npos) named += "  " + key + "=: " + reason->second + "\n";
    }
    std::cout << "Settings of the unit not rebuilt here:\n" << named;
}

// Installed word by word: the service publishes each row once while the tool opens the
// archive it holds open, goes on running, and SIGTERM ends it with status 0, nothing left behind.
TEST_F(Install, FollowedWordByWordTheServicePublishesEachRowOnceAndStopsOnSigterm) {
    MakeDatabases({1, 2});
    Unpack(Tool(false));
    FollowTheText();
    if (HasFatalFailure()) return;
    Start();
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 2 || !Running(); })) << Journal();
    // Several passes more: a row left pending would be handed out again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(Running()) << Journal();
    EXPECT_EQ(Runs(), (Lines{"1|Società|PUBBLICAFOTO|1", "1|Società|PUBBLICAFOTO|2"}));
    EXPECT_EQ(test::ReadLines(machine.srv + "archivi/ended"), (Lines{"ended", "ended"})) << Journal();
    kill(service, SIGTERM);
    ASSERT_TRUE(Ended(BoundSeconds)) << Journal();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << Journal();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Journal();
    EXPECT_EQ(EndTheUnit(), Lines{});
    EXPECT_EQ(Journal(), Head() + Command(1) + Command(2));
    EXPECT_TRUE(Marked(1));
    EXPECT_TRUE(Marked(2));
}

// A second stop request ends the service at once, and the end of the unit ends the tool: its
// row stays pending, and the next start hands it to the tool again, which publishes it.
TEST_F(Install, ASecondStopRequestEndsTheToolWithTheUnitAndTheNextStartPublishesItsRow) {
    MakeDatabases({1});
    Unpack(Tool(true));
    FollowTheText();
    if (HasFatalFailure()) return;
    Start();
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(machine.srv + "archivi/started") || !Running(); }))
        << Journal();
    kill(service, SIGTERM);
    ASSERT_TRUE(test::WaitUntil([&] { return Journal().find("Arresto in attesa") != std::string::npos; })) << Journal();
    kill(service, SIGTERM);
    ASSERT_TRUE(Ended(BoundSeconds)) << Journal();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The tool was still at its run: the unit's end kills it.
    EXPECT_FALSE(EndTheUnit().empty());
    EXPECT_FALSE(std::filesystem::exists(machine.srv + "archivi/ended"));
    EXPECT_FALSE(Marked(1));

    test::WriteFile(machine.srv + "archivi/release", "");
    Start();
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(machine.srv + "archivi/ended") || !Running(); }))
        << Journal();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(Running()) << Journal();
    kill(service, SIGTERM);
    ASSERT_TRUE(Ended(BoundSeconds)) << Journal();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << Journal();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Journal();
    EXPECT_EQ(EndTheUnit(), Lines{});
    EXPECT_EQ(Runs(), (Lines{"1|Società|PUBBLICAFOTO|1", "1|Società|PUBBLICAFOTO|1"}));
    EXPECT_EQ(test::ReadLines(machine.srv + "archivi/ended"), Lines{"ended"});
    EXPECT_TRUE(Marked(1));
}

TEST(SarvoniteUnit, SystemdRatesItsExposureAtMostFour) {
    if (!Has("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze here";
    const auto [said, status] =
        test::CommandOutput("systemd-analyze security --offline=yes " + test::ShellQuote(test::SourceFile("dist/sarvonite.service")));
    std::smatch level;
    ASSERT_TRUE(std::regex_search(said, level, std::regex("Overall exposure level for sarvonite\\.service: ([0-9.]+)")))
        << said;
    std::cout << "systemd-analyze security: " << level[1] << "\n";
    EXPECT_LE(std::stod(level[1]), 4.0) << said;
}

}  // namespace
}  // namespace sarvonite
