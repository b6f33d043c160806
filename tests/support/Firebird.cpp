#include "support/Firebird.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "database/IBX.h"
#include "platform/Text.h"
#include "support/Files.h"

namespace sarvonite::test {

std::map<std::string, std::string> FirebirdConfiguration::Environment() const {
    return {{"FIREBIRD", FRoot.Path()}, {"FIREBIRD_LOCK", FRoot / "lock"}};
}

void FirebirdConfiguration::Use() const {
    for (const auto& [name, value] : Environment()) SetEnv(name, value);
}

std::vector<ScopedEnv> FirebirdConfiguration::ScopedUse() const {
    std::vector<ScopedEnv> settings;
    for (const auto& [name, value] : Environment()) settings.emplace_back(name, value);
    return settings;
}

std::string SqlQuote(const std::string& AText) {
    std::string result = "'";
    for (char c : AText) result += c == '\'' ? std::string("''") : std::string(1, c);
    return result + "'";
}

std::string SourceFile(const std::string& ARelativePath) { return std::string(SARVONITE_SOURCE_DIR) + "/" + ARelativePath; }

void CreateArchive(const std::string& APath, const std::string& AExtraSql) {
    CreateDatabase(APath, {SourceFile("db/archive.sql")}, AExtraSql);
}

void CreateUserDatabase(const std::string& APath, const std::string& AExtraSql) {
    CreateDatabase(APath, {SourceFile("db/user.sql")}, AExtraSql);
}

namespace {

// A path of the file system from UTF-8, on every platform.
std::filesystem::path FilePath(const std::string& APath) {
    return std::filesystem::path(reinterpret_cast<const char8_t*>(APath.c_str()));
}

}  // namespace

std::string Template(const std::string& AKey, const std::function<void(const std::string&)>& AMake) {
    // FNV-1a: a name that stays the same from one process and one run to the next.
    uint64_t hash = 14695981039346656037u;
    for (unsigned char c : AKey) hash = (hash ^ c) * 1099511628211u;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    const std::string folder = TemplateFolder();
    const std::string path = folder + name + ".fdb";
    // A template is there whole or not at all, so that seeing it is enough.
    if (std::filesystem::exists(FilePath(path))) return path;
    std::filesystem::create_directories(FilePath(folder));
    WithFileLock(folder + name + ".lock", [&] {
        if (std::filesystem::exists(FilePath(path))) return;
        // Also what a process that died while making it left.
        const std::string made = path + ".new";
        std::filesystem::remove(FilePath(made));
        try {
            AMake(made);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(FilePath(made), ignored);
            throw;
        }
        std::filesystem::rename(FilePath(made), FilePath(path));
    });
    return path;
}

std::string DatabaseTemplate(const std::string& ADdl) {
    return Template("database\n" + ADdl, [&](const std::string& APath) { MakeDatabase(APath, ADdl); });
}

void CopyTemplate(const std::string& ATemplate, const std::string& APath) {
    std::filesystem::copy_file(FilePath(ATemplate), FilePath(APath));
}

namespace {

// A statement that defines something (a table, a procedure, a change to them), which a
// template can hold, as opposed to one that writes or reads data or the session's state.
bool IsDefinition(const std::string& AStatement) {
    std::istringstream words(AStatement);
    std::string first;
    words >> first;
    for (const char* verb : {"CREATE", "RECREATE", "ALTER", "DROP", "DECLARE"}) {
        if (SameText(first, verb)) return true;
    }
    return false;
}

}  // namespace

namespace {

// The DDL of the files with the definitions that the extra SQL begins with, which a template
// holds (a table or a procedure takes the engine a good part of a second, with its writes forced
// to disk), and the rest of the extra SQL's statements.
std::pair<std::string, std::vector<std::string>> TemplatePart(const std::vector<std::string>& ADdlFiles,
                                                               const std::string& AExtraSql) {
    std::string ddl;
    for (const auto& file : ADdlFiles) ddl += ReadFile(file) + "\n";
    std::vector<std::string> statements = SqlStatements(AExtraSql);
    auto definitions = statements.begin();
    for (; definitions != statements.end() && IsDefinition(*definitions); ++definitions) {
        // A procedure's or a trigger's body holds semicolons.
        if (definitions->find(';') == std::string::npos) {
            ddl += *definitions + ";\n";
        } else {
            if (definitions->find('^') != std::string::npos) throw std::runtime_error("no terminator for " + *definitions);
            ddl += "SET TERM ^;\n" + *definitions + "^\nSET TERM ;^\n";
        }
    }
    statements.erase(statements.begin(), definitions);
    return {ddl, statements};
}

}  // namespace

void CreateDatabase(const std::string& APath, const std::vector<std::string>& ADdlFiles, const std::string& AExtraSql) {
    const auto [ddl, rest] = TemplatePart(ADdlFiles, AExtraSql);
    CopyTemplate(DatabaseTemplate(ddl), APath);
    if (!rest.empty()) ExecSql(APath, rest, Commit::EachStatement);
}

void FirebirdServer::CreateArchive(const std::string& APath, const std::string& AExtraSql) const {
    CreateDatabase(APath, SourceFile("db/archive.sql"), AExtraSql);
}

void FirebirdServer::CreateUserDatabase(const std::string& APath, const std::string& AExtraSql) const {
    CreateDatabase(APath, SourceFile("db/user.sql"), AExtraSql);
}

void FirebirdServer::CreateDatabase(const std::string& APath, const std::string& ADdlFile,
                                    const std::string& AExtraSql) const {
    if (FEngine == Engine::Firebird3) return test::CreateDatabase(APath, {ADdlFile}, AExtraSql);
    const auto [ddl, rest] = TemplatePart({ADdlFile}, AExtraSql);
    CopyTemplate(Template("firebird4\n" + ddl, [&](const std::string& APath) { MakeFirebird4Database(APath, ddl); }),
                 APath);
    if (!rest.empty()) ExecSql(Remote(APath), rest, Commit::EachStatement);
}

std::vector<std::string> SqlStatements(const std::string& AScript) {
    std::vector<std::string> statements;
    std::string current;
    // isql's own command: procedures and triggers hold semicolons, so scripts end them with
    // another terminator ("SET TERM ^;" ... "SET TERM ;^").
    std::string terminator = ";";
    auto finish = [&] {
        size_t first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            size_t last = current.find_last_not_of(" \t\r\n");
            std::string statement = current.substr(first, last - first + 1);
            std::istringstream words(statement);
            std::string set, term, next, rest;
            if (words >> set >> term >> next && !(words >> rest) && SameText(set, "SET") && SameText(term, "TERM")) {
                terminator = next;
            } else if (!SameText(statement, "COMMIT") && !SameText(statement, "COMMIT WORK")) {
                statements.push_back(statement);
            }
        }
        current.clear();
    };
    for (size_t i = 0; i < AScript.size(); ++i) {
        const char c = AScript[i];
        if (c == '\'' || c == '"') {
            // A quoted text or name; a doubled quote inside it is one quote.
            current += c;
            for (++i; i < AScript.size(); ++i) {
                current += AScript[i];
                if (AScript[i] != c) continue;
                if (i + 1 < AScript.size() && AScript[i + 1] == c) {
                    current += AScript[++i];
                } else {
                    break;
                }
            }
        } else if (AScript.compare(i, 2, "--") == 0) {
            i = AScript.find('\n', i);
            if (i == std::string::npos) break;
            current += '\n';
        } else if (AScript.compare(i, 2, "/*") == 0) {
            i = AScript.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
            current += ' ';
        } else if (AScript.compare(i, terminator.size(), terminator) == 0) {
            i += terminator.size() - 1;
            finish();
        } else {
            current += c;
        }
    }
    finish();
    return statements;
}

void ExecSql(const std::string& ADatabaseName, const std::vector<std::string>& AStatements, Commit AWhen) {
    TIBDatabase database;
    database.SetDatabaseName(ADatabaseName);
    database.Params() = {"user_name=SYSDBA", "password=" + std::string(FirebirdServer::Password)};
    database.Open();
    TIBTransaction transaction;
    transaction.SetDefaultDatabase(&database);
    auto run = [&](const std::string& AText) {
        TIBSQL statement;
        statement.SetDatabase(&database);
        statement.SetTransaction(&transaction);
        statement.SetParamCheck(false);
        statement.SetSQL({AText});
        statement.ExecQuery();
    };
    if (AWhen == Commit::EachStatement) {
        for (const auto& text : AStatements) {
            transaction.StartTransaction();
            run(text);
            transaction.Commit();
        }
        return;
    }
    transaction.StartTransaction();
    for (const auto& text : AStatements) run(text);
    transaction.Commit();
}

void FirebirdServer::WriteConfiguration(const std::map<std::string, std::string>& AAliases,
                                        const std::string& AConfiguration) const {
    const std::string root = ServerPath(FRoot.Path());
    // Super, unless the lines given choose another mode.
    const std::string mode = AConfiguration.find("ServerMode") == std::string::npos ? "ServerMode = Super\n" : "";
    WriteFile(FRoot / "firebird.conf", "RemoteServicePort = " + std::to_string(FPort) +
                                           "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " + root +
                                           "security.fdb\n" + mode + AConfiguration);
    std::string aliases = "security.db = " + root + "security.fdb\n";
    for (const auto& [alias, path] : AAliases) aliases += alias + " = " + ServerPath(path) + "\n";
    WriteFile(FRoot / "databases.conf", aliases);
}

std::string FirebirdServer::Log() const {
    // The server's output, and its own log, where it says why it refused a start.
    return ReadFile(FRoot / "server.log") + ReadFile(FRoot / "firebird.log");
}

std::string NoCommitSql() {
    return NoCommitSetup + ";\n"
                           "CREATE EXCEPTION NO_COMMIT 'reads never commit';\n"
                           "CREATE GENERATOR COMMITS;\n"
                           "SET TERM ^;\n"
                           "CREATE TRIGGER NO_COMMIT ON TRANSACTION COMMIT AS DECLARE N BIGINT; BEGIN\n"
                           "  IF (RDB$GET_CONTEXT('USER_SESSION', 'SETUP') IS NULL) THEN BEGIN\n"
                           "    N = GEN_ID(COMMITS, 1);\n"
                           "    EXCEPTION NO_COMMIT;\n"
                           "  END\n"
                           "END^\n"
                           "SET TERM ;^\n";
}

}  // namespace sarvonite::test
