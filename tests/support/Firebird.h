#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/TempDir.h"

namespace sarvonite::test {

// A Firebird configuration folder of its own (the firebird.conf given, the rest of the
// installation linked in, or copied where links cannot be made). Use points this process and every process it starts at it, for
// good: the embedded engine reads it when the first database is opened. ScopedUse does the
// same until the settings it gives go, for processes started meanwhile.
class FirebirdConfiguration {
public:
    explicit FirebirdConfiguration(const std::string& AFirebirdConf);
    void Use() const;
    std::vector<ScopedEnv> ScopedUse() const;
    const std::string& Root() const { return FRoot.Path(); }

private:
    std::map<std::string, std::string> Environment() const;

    TempDir FRoot;
};

// AText as an SQL string literal.
std::string SqlQuote(const std::string& AText);

// A file of the source tree (db/archive.sql, db/user.sql).
std::string SourceFile(const std::string& ARelativePath);

// Creates a database: a copy of a template made of the DDL files and the definitions (CREATE,
// ALTER, ...) that the extra SQL begins with. The rest of the extra SQL then runs in this
// process through the client, each statement committed on its own as isql does with DDL, on one
// connection that is closed before this returns (so that another process may open the database
// in any engine mode). COMMIT and SET TERM are taken as isql takes them.
void CreateDatabase(const std::string& APath, const std::vector<std::string>& ADdlFiles = {},
                    const std::string& AExtraSql = "");
// An archive (db/archive.sql) or a user database (db/user.sql), with extra SQL.
void CreateArchive(const std::string& APath, const std::string& AExtraSql = "");
void CreateUserDatabase(const std::string& APath, const std::string& AExtraSql = "");

// Extra SQL for a database whose every commit fails and is counted by the generator COMMITS,
// which no rollback undoes; the statements of NoCommitSetup exempt their own attachment (this
// SQL begins with it, so that the database can be made).
inline const std::string NoCommitSetup = "SELECT RDB$SET_CONTEXT('USER_SESSION', 'SETUP', '1') FROM RDB$DATABASE";
std::string NoCommitSql();

// The statements of an isql script, cut at the semicolons (or what SET TERM sets) outside
// quotes and comments, without the comments and isql's SET TERM and COMMIT (run with
// Commit::EachStatement, each statement is committed already).
std::vector<std::string> SqlStatements(const std::string& AScript);

// Runs statements in this process on their own connection and commits them: together at the
// end, or each on its own (as isql does with DDL, which later statements must see).
enum class Commit { AtTheEnd, EachStatement };
void ExecSql(const std::string& ADatabaseName, const std::vector<std::string>& AStatements,
             Commit AWhen = Commit::AtTheEnd);

// The database templates of a build, shared by all its test processes (each suite runs in a
// process of its own, and creating a database takes seconds where copying one takes
// milliseconds): files of the build's template folder, each named by a hash of its key (the text
// it is made of) and made once, under a lock, by the first process that asks for it. AMake
// writes the file it is given; the template appears whole, by a rename, or not at all.
std::string Template(const std::string& AKey, const std::function<void(const std::string&)>& AMake);
// The template of a database made of this DDL (the key is its text).
std::string DatabaseTemplate(const std::string& ADdl);
// Copies a template to a new file (an existing one is an error).
void CopyTemplate(const std::string& ATemplate, const std::string& APath);

// What the helpers above need of each platform.
// The build's template folder, ending with the platform's separator.
std::string TemplateFolder();
// Runs AWork while this process holds the lock of the file APath (made when missing): another
// process that asks for it meanwhile waits. A process that dies lets it go.
void WithFileLock(const std::string& APath, const std::function<void()>& AWork);
// Creates a database and runs an isql script of DDL in it: on Linux with isql-fb (embedded,
// in another process), raising with isql's output when anything fails; on Windows through the
// client library, each statement committed on its own, and closed.
void MakeDatabase(const std::string& APath, const std::string& ADdl);
// The same with the unpacked Firebird 4's isql, embedded (Linux only).
void MakeFirebird4Database(const std::string& APath, const std::string& ADdl);

// The server versions the tests start: the installed Firebird 3, or Debian trixie's Firebird 4
// that scripts/install-firebird4 unpacks under the build tree (Linux only), run through its
// own dynamic loader.
enum class Engine { Firebird3, Firebird4 };
// "Firebird3", "Firebird4": for messages and the names of cases run on each.
inline const char* VersionName(Engine AEngine) { return AEngine == Engine::Firebird4 ? "Firebird4" : "Firebird3"; }

// The unpacked Firebird 4's folder, ending with "/"; empty where there is none (then the
// Firebird 4 cases are skipped, with a word).
std::string Firebird4Tree();
#define SARVONITE_NEEDS_FIREBIRD4()                                                                          \
    if (::sarvonite::test::Firebird4Tree().empty())                                                         \
    GTEST_SKIP() << "no Firebird 4 here (scripts/install-firebird4 unpacks it on Linux)"

// A Firebird server of the tests' own on a free loopback port, with its own configuration
// folder, security database and aliases; stopped when the object goes. It is the Linux server
// on both platforms: under Wine the Windows tests start it through tests/windows/firebird-server.
class FirebirdServer {
public:
    static constexpr const char* Password = "Sarv0nite-test";

    // AConfiguration: lines added to the server's firebird.conf.
    explicit FirebirdServer(const std::map<std::string, std::string>& AAliases = {},
                            const std::string& AConfiguration = "", Engine AEngine = Engine::Firebird3);
    ~FirebirdServer();
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    int Port() const { return FPort; }
    // The server's Linux process id; 0 while it is stopped.
    int Pid() const { return FPid; }
    // "localhost/PORT", the form of "Nome Server" that reaches this server.
    std::string Host() const { return "localhost/" + std::to_string(FPort); }
    const std::string& Root() const { return FRoot.Path(); }
    // "HOST:PATH", APath as this server opens it.
    std::string Remote(const std::string& APath) const { return Host() + ":" + ServerPath(APath); }
    // An archive (db/archive.sql) with extra SQL, as CreateArchive makes one, that this server
    // opens: Firebird 4 opens only databases of its own making, so it makes the template and
    // runs the extra SQL itself.
    void CreateArchive(const std::string& APath, const std::string& AExtraSql = "") const;
    void CreateUserDatabase(const std::string& APath, const std::string& AExtraSql = "") const;
    // A path as the server reads it: under Wine, the Linux path that a drive path stands for.
    static std::string ServerPath(const std::string& APath);
    void Stop();
    // Starts it again after Stop, on the same port with the same databases.
    void Start();

private:
    void CreateDatabase(const std::string& APath, const std::string& ADdlFile, const std::string& AExtraSql) const;
    // firebird.conf and databases.conf of the root, for the aliases given.
    void WriteConfiguration(const std::map<std::string, std::string>& AAliases,
                            const std::string& AConfiguration) const;
    // What the server wrote, for an error that says why it did not start or stop.
    std::string Log() const;

    TempDir FRoot;
    Engine FEngine;
    int FPort = 0;
    int FPid = 0;  // the server's Linux process id, 0 while it is stopped
    // Windows: a file of the root held open, whose closing the Linux side takes for the end of
    // this process (one that dies leaves no server behind).
    std::shared_ptr<void> FOwner;
};

}  // namespace sarvonite::test
