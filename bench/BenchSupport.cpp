/*
 * Turns a benchmark's command line into options, copies archives into a service folder, starts the
 * service there and computes the figures printed about it. Main wraps a program's body and turns
 * exceptions into exit statuses, so the code below reports failure by throwing. A Roster has to
 * exist before a Service, which takes its folder and, when the roster is served, adds the server's
 * password to the environment. Service then runs its copy of the binary on a pseudo-terminal and
 * reads that terminal's output to learn when the start is over.
 */
#include "BenchSupport.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <system_error>

#include "support/Files.h"

namespace fs = std::filesystem;

namespace sarvonite::bench {

int Main(const std::string& AUsage, const std::function<int()>& ABody) {
    try {
        return ABody();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\nusage: %s\n", e.what(), AUsage.c_str());
        return 2;
    } catch (const std::exception& e) {
        // Figures already printed leave the buffer first, so they precede the error when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

// The first word of the command line goes to FForwarded unexamined, since an argument list for a
// library begins with the program's name. An option given twice keeps its last value.
Options::Options(int AArgc, char** AArgv, const std::vector<std::string>& ANames, bool AForward) {
    FForwarded.push_back(AArgv[0]);
    for (int i = 1; i < AArgc; ++i) {
        const std::string word = AArgv[i];
        const size_t equals = word.find('=');
        // Without an equals sign the count wraps to a huge number, which substr cuts to the end of
        // the word. "--case=x" gives "case"; a bare "--" gives an empty name and is treated as an
        // operand or forwarded.
        const std::string name = word.rfind("--", 0) == 0 ? word.substr(2, equals - 2) : "";
        if (!name.empty() && std::find(ANames.begin(), ANames.end(), name) != ANames.end()) {
            FValues[name] = equals == std::string::npos ? "" : word.substr(equals + 1);
        } else if (AForward) {
            FForwarded.push_back(word);
        } else if (!name.empty()) {
            throw UsageError("unknown option " + word);
        } else {
            FOperands.push_back(word);
        }
    }
}

std::string Options::Text(const std::string& AName, const std::string& ADefault) const {
    const auto found = FValues.find(AName);
    return found == FValues.end() ? ADefault : found->second;
}

int Options::Integer(const std::string& AName, int ADefault, int AMinimum) const {
    // The default is returned as it is, without being held to AMinimum.
    if (!Has(AName)) return ADefault;
    const double value = Number(AName, ADefault);
    // Parsing as a double lets "1e3" pass as 1000, while "2.5" differs from its truncation 2 and
    // is refused.
    if (value != static_cast<int>(value) || value < AMinimum) {
        throw UsageError("--" + AName + " takes a whole number of at least " + std::to_string(AMinimum));
    }
    return static_cast<int>(value);
}

double Options::Number(const std::string& AName, double ADefault) const {
    if (!Has(AName)) return ADefault;
    const std::string text = Text(AName);
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
    }
    // A failed parse leaves used at 0, which differs from the size of any text but an empty one,
    // hence the separate test. "12x" stops at 2 of 3 characters and is refused too, as is an
    // option given without a value.
    if (text.empty() || used != text.size()) throw UsageError("--" + AName + " takes a number, not \"" + text + "\"");
    return value;
}

const std::string& Options::Operand(size_t AIndex, const std::string& AWhat) const {
    if (AIndex >= FOperands.size()) throw UsageError("missing: " + AWhat);
    return FOperands[AIndex];
}

long long WriteCalls(int APid) {
    std::ifstream io("/proc/" + std::to_string(APid) + "/io");
    for (std::string line; std::getline(io, line);) {
        // The number starts after the six characters of the label; stoll skips the blank before
        // it.
        if (line.rfind("syscw:", 0) == 0) return std::stoll(line.substr(6));
    }
    throw std::runtime_error("no syscw in /proc/" + std::to_string(APid) + "/io");
}

std::string Format(const char* AFormat, ...) {
    va_list arguments;
    va_start(arguments, AFormat);
    va_list again;
    // The measuring call consumes its argument list, so the second call needs a copy taken
    // beforehand.
    va_copy(again, arguments);
    // A negative result, which reports a formatting error, becomes an empty string instead of a
    // huge size.
    std::string text(std::max(0, std::vsnprintf(nullptr, 0, AFormat, arguments)), '\0');
    va_end(arguments);
    std::vsnprintf(text.data(), text.size() + 1, AFormat, again);
    va_end(again);
    return text;
}

std::string Goals::Judge(const std::string& AGoal, bool AMet) {
    if (AMet) return AGoal;
    // Nothing resets this, so one missed goal decides the exit status whatever is judged later.
    FMissed = true;
    return AGoal + " MISSED";
}

void Samples::Add(double AValue) {
    FValues.push_back(AValue);
    FSorted = false;
}

double Samples::Mean() const {
    if (FValues.empty()) return 0;
    return std::accumulate(FValues.begin(), FValues.end(), 0.0) / static_cast<double>(FValues.size());
}

double Samples::Percentile(double AFraction) const {
    if (FValues.empty()) return 0;
    // Sorting in place loses the order of insertion; later calls reuse the result until Add clears
    // the flag.
    if (!FSorted) std::sort(FValues.begin(), FValues.end());
    FSorted = true;
    // With 4 samples, 0.5 gives index 2, the third. A fraction of 1 gives 4, which the next line
    // brings back to the last index, 3.
    const auto at = static_cast<size_t>(AFraction * static_cast<double>(FValues.size()));
    return FValues[std::min(FValues.size() - 1, at)];
}

std::string DatiIni(const std::string& AServer, const std::string& AAlias) {
    return "[CONFIG]\nNome Server=" + AServer + "\nAlias=" + AAlias + "\n";
}

// FDir is declared before FPath, so the directory exists by the time the path is built from it.
ArchiveTemplate::ArchiveTemplate() : FPath(FDir / "template.fdb") { test::CreateArchive(FPath); }

namespace {

// One name serves as the archive's file stem, its folder and its server alias, which keeps the
// three in step.
std::string Alias(int AIndex) { return "a" + std::to_string(AIndex); }

}  // namespace

Roster::Roster(const std::string& ATemplate, int AArchives, Reach AReach, const std::string& AServerConfiguration) {
    std::vector<test::ServiceFolder::User> users;
    for (int i = 1; i <= AArchives; ++i) {
        std::string archive = FFolder.dir / (Alias(i) + ".fdb");
        fs::copy_file(ATemplate, archive);
        FFiles.push_back(archive);
        if (AReach == Reach::Served) {
            // The name the service is given, in a folder with the "dati.ini" that Serve writes.
            fs::create_directory(FFolder.dir / Alias(i));
            archive = FFolder.dir / (Alias(i) + "/archivio.fdb");
        } else {
            FNames.push_back(archive);
        }
        users.push_back({i, "D" + std::to_string(i), "ATTIVO", archive});
    }
    // Serve needs the copied files and the folders from the loop, and fills FNames, which a served
    // roster has left empty so far.
    if (AReach == Reach::Served) Serve(AArchives, AServerConfiguration);
    FFolder.CreateUsers(users);
    FFolder.Tool();
}

void Roster::Serve(int AArchives, const std::string& AConfiguration) {
    std::map<std::string, std::string> aliases;
    for (int i = 1; i <= AArchives; ++i) aliases[Alias(i)] = FFolder.dir / (Alias(i) + ".fdb");
    // The server comes first because the settings and names below contain its host.
    FServer = std::make_unique<test::FirebirdServer>(aliases, AConfiguration);
    for (int i = 1; i <= AArchives; ++i) {
        test::WriteFile(FFolder.dir / (Alias(i) + "/dati.ini"), DatiIni(FServer->Host(), Alias(i)));
        FNames.push_back(FServer->Host() + ":" + Alias(i));
    }
}

std::string Roster::UseTool(const std::string& AProgram) {
    const std::string tool = FFolder.dir / "DariziziRodor.exe";
    // The folder may already hold a tool under this name, and copy_file would throw without the
    // overwrite option.
    fs::copy_file(AProgram, tool, fs::copy_options::overwrite_existing);
    return tool;
}

namespace {

const char* const Prompt = "Premere ESC per terminare l'esecuzione\r\n";

// AText as one word of a shell's command line.
std::string ShellWord(const std::string& AText) {
    std::string word = "'";
    // A quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : AText) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The child of AParent that runs AProgram; 0 when there is none.
pid_t ChildRunning(pid_t AParent, const std::string& AProgram) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The search runs from the end because a command's name may itself contain parentheses: in
        // "42 (a) b) S 7" the parent is 7.
        const std::string stat = test::ReadFile(entry.path() / "stat");
        // The parent's id follows the state, after the command's name in parentheses.
        const size_t after = stat.rfind(')');
        // Otherwise after + 2 would wrap to 1, and substr would throw on an empty text.
        if (after == std::string::npos) continue;
        std::istringstream fields(stat.substr(after + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        std::error_code error;
        // With an error code, a link that cannot be read gives an empty path, which does not
        // match, and the search goes on.
        if (parent == AParent && fs::read_symlink(entry.path() / "exe", error) == AProgram) return std::stoi(name);
    }
    return 0;
}

}  // namespace

Service::Service(const Roster& ARoster, const std::string& ABinary, Launch ALaunch) : FBound(ALaunch.bound) {
    const std::string program = ARoster.Folder() + "sarvonite";
    fs::copy_file(ABinary, program);
    if (ARoster.Server()) ALaunch.environment.emplace_back("ISC_PASSWORD", test::FirebirdServer::Password);
    std::string start = program;
    if (ALaunch.openFiles > 0 || !ALaunch.traced.empty()) {
        // A shell sets the limit, then becomes strace, or the service itself.
        std::string script = "#!/bin/sh\n";
        // If the limit is refused the script exits, so the service never runs under a different
        // one, and the wait below reports the end.
        if (ALaunch.openFiles > 0) script += "ulimit -Sn " + std::to_string(ALaunch.openFiles) + " || exit 126\n";
        // exec keeps the process id, so without strace the terminal's process is the service
        // itself and FPid needs no search.
        script += "exec ";
        if (!ALaunch.traced.empty()) {
            FTraceFile = ARoster.Folder() + "trace";
            // The trace goes to a file, which keeps it out of the terminal output searched for the
            // prompt.
            script += "strace -f --seccomp-bpf -ttt -T -yy -s 0 -e trace=" + ALaunch.traced + " -o " +
                      ShellWord(FTraceFile) + " ";
        }
        start = ARoster.Folder() + "launch";
        test::WriteFile(start, script + ShellWord(program) + "\n");
        fs::permissions(start, fs::perms::owner_all);
    }
    // Taken after the files are copied, so StartSeconds leaves out the copying but includes any
    // shell and strace.
    const auto begun = std::chrono::steady_clock::now();
    FTerminal = std::make_unique<test::PtyProcess>(start, ARoster.Folder());
    FPid = FTerminal->Pid();
    const auto deadline = begun + std::chrono::duration<double>(FBound);
    while (FTerminal->Output(0).find(Prompt) == std::string::npos) {
        // Checked on each turn, so a failed start is reported with its output without waiting for
        // the deadline.
        if (FTerminal->Ended(0.01)) throw std::runtime_error("the service ended:\n" + FTerminal->Output());
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(Format("no prompt within %.0f s:\n", FBound) + FTerminal->Output(0));
        }
    }
    FStartSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    // The service's settings, not this process's.
    ALaunch.environment.clear();
    const std::string& output = FTerminal->Output(0);
    // The roster is printed before the prompt, so its lines are all there to count by now.
    for (size_t at = output.find("- Utente "); at != std::string::npos; at = output.find("- Utente ", at + 1)) ++FListed;
    if (!FTraceFile.empty()) {
        // The terminal's process is strace here. Its child is matched by executable, so the search
        // comes after the prompt, when the service is surely running.
        FPid = ChildRunning(FTerminal->Pid(), program);
        if (FPid == 0) throw std::runtime_error("the traced service's process was not found");
    }
}

Service::~Service() {
    // strace's child first: left running without its tracer, the calls it traced would fail.
    if (!FStopped && FPid != FTerminal->Pid()) kill(FPid, SIGKILL);
}

void Service::Stop() {
    FTerminal->Type("\x1b");
    if (!FTerminal->Ended(FBound)) throw std::runtime_error(Format("not ended within %.0f s of ESC", FBound));
    FTerminal->Wait();
    // Set last, so that a Stop that threw still leaves the destructor to kill a traced service.
    FStopped = true;
}

}  // namespace sarvonite::bench
