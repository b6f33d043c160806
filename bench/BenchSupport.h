#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

namespace sarvonite::bench {

// A command line that a program does not take; Main prints it with the program's usage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs a program's body and gives its exit status: 2 after a UsageError (with AUsage), 1 after
// any other error.
int Main(const std::string& AUsage, const std::function<int()>& ABody);

// The programs' command line: options "--name=value" or "--name", and operands (the other words).
class Options {
public:
    // ANames: the options the program takes. With AForward, the other words are kept for a
    // library that reads its own (Google Benchmark) instead of refused.
    Options(int AArgc, char** AArgv, const std::vector<std::string>& ANames, bool AForward = false);
    bool Has(const std::string& AName) const { return FValues.count(AName) > 0; }
    std::string Text(const std::string& AName, const std::string& ADefault = "") const;
    // A whole number of at least AMinimum; ADefault when the option is not given.
    int Integer(const std::string& AName, int ADefault, int AMinimum = 1) const;
    double Number(const std::string& AName, double ADefault) const;
    // The operand at AIndex, which the program needs.
    const std::string& Operand(size_t AIndex, const std::string& AWhat) const;
    // The program's name and the words kept for a library.
    const std::vector<std::string>& Forwarded() const { return FForwarded; }

private:
    std::map<std::string, std::string> FValues;
    std::vector<std::string> FOperands;
    std::vector<std::string> FForwarded;
};

// The write system calls (write, pwrite64, writev...) that process APid has made so far.
long long WriteCalls(int APid);

// printf into a string.
std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));

// A program's goals, each judged where its figure is printed; the exit status says whether one
// was missed.
class Goals {
public:
    // AGoal as printed, with " MISSED" when not AMet.
    std::string Judge(const std::string& AGoal, bool AMet);
    // A case that could not be measured counts as missed.
    void Miss() { FMissed = true; }
    int Status() const { return FMissed ? 1 : 0; }

private:
    bool FMissed = false;
};

// Samples of one measure (times, ratios) and the figures quoted of them.
class Samples {
public:
    void Add(double AValue);
    size_t Count() const { return FValues.size(); }
    double Mean() const;
    // The sample at AFraction of the sorted samples (of an even count, the median is the upper
    // of the middle two); 0 without samples.
    double Percentile(double AFraction) const;
    double Median() const { return Percentile(0.5); }

private:
    mutable std::vector<double> FValues;
    mutable bool FSorted = true;
};

// The text of a "dati.ini" that sends an archive's connection to a Firebird server, by alias.
std::string DatiIni(const std::string& AServer, const std::string& AAlias);

// An empty archive, made once; rosters copy it.
class ArchiveTemplate {
public:
    ArchiveTemplate();
    const std::string& Path() const { return FPath; }

private:
    test::TempDir FDir;
    std::string FPath;
};

// How the service reaches the archives of a roster.
enum class Reach { Embedded, Served };

// The service's folder with N archives copied from a template, the user database naming them
// (user I of company "DI", enabled, archive I), its settings file and the scripted publisher
// tool. Served, a Firebird server of its own holds the archives under aliases, and the service
// reaches each one by a "dati.ini" beside the name it is given, as a deployment would.
class Roster {
public:
    // AServerConfiguration: lines added to the server's firebird.conf.
    Roster(const std::string& ATemplate, int AArchives, Reach AReach = Reach::Embedded,
           const std::string& AServerConfiguration = "");
    // Ends with a separator, as the worker's tool folder does.
    const std::string& Folder() const { return FFolder.dir.Path(); }
    std::string IniFile() const { return FFolder.dir / "ParametriTolvane.ini"; }
    // How this process reaches each archive, in the users' order: its file, or the server's alias.
    const std::vector<std::string>& Names() const { return FNames; }
    // The archives' files, in the users' order.
    const std::vector<std::string>& Files() const { return FFiles; }
    // The server of a served roster, else null.
    const test::FirebirdServer* Server() const { return FServer.get(); }
    // AProgram as the publisher tool, in place of the scripted one; gives the tool's path.
    std::string UseTool(const std::string& AProgram);

private:
    void Serve(int AArchives, const std::string& AConfiguration);

    test::ServiceFolder FFolder;
    // Stopped before the folder goes.
    std::unique_ptr<test::FirebirdServer> FServer;
    std::vector<std::string> FNames;
    std::vector<std::string> FFiles;
};

// How a roster's service is started.
struct Launch {
    // The service's environment, kept until it has started (the server's password is added).
    std::vector<test::ScopedEnv> environment{};
    // The soft limit of open files it starts with, the hard one unchanged; 0: this process's own.
    int openFiles = 0;
    // The system calls that strace notes in Service::TraceFile for the whole of its life, e.g.
    // "clock_nanosleep"; none when empty. strace follows every thread, but through a seccomp
    // filter, so that no other call stops the service.
    std::string traced{};
    // The longest it may take to print its roster and its prompt, or to end after ESC.
    double bound = 30;
};

// The service of a roster: the binary copied into the roster's folder and run there on a
// pseudo-terminal, as an operator runs it; started once it waits for ESC.
class Service {
public:
    Service(const Roster& ARoster, const std::string& ABinary, Launch ALaunch = {});
    // Ends the service at once when it was not stopped.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    test::PtyProcess& Terminal() { return *FTerminal; }
    // The service's own process (when traced, strace's child).
    pid_t Pid() const { return FPid; }
    // From its start to its prompt, with the roster printed.
    double StartSeconds() const { return FStartSeconds; }
    // The users its roster lists ("- Utente" lines).
    int Listed() const { return FListed; }
    const std::string& TraceFile() const { return FTraceFile; }
    // ESC, and the wait for its end.
    void Stop();

private:
    std::unique_ptr<test::PtyProcess> FTerminal;
    pid_t FPid = 0;
    double FStartSeconds = 0;
    int FListed = 0;
    std::string FTraceFile;
    double FBound;
    bool FStopped = false;
};

}  // namespace sarvonite::bench
