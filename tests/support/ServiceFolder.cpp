/*
 * Prepares a folder with a user database, archives with rows to publish, the ini files that lead
 * to them and a publisher tool, then reads back what the tool left there. Whether server is set
 * decides how databases are made and named: through the server, with host and alias in the ini
 * file, or directly as files. It is looked at on each call, so it has to be set before CreateUsers
 * and Archive. Runs and Hung read files the tool writes, while Marked asks the archive itself.
 */
#include "support/ServiceFolder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "database/BremDBUtility.h"
#include "platform/Files.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite::test {

// Connects anew for each call and closes on return, so it holds no archive open between polls. A
// row that does not exist reads as not marked, the same as one whose date is null.
bool Marked(const std::string& AArchive, int32_t AId) {
    TIBDatabase database;
    ConnectDatabaseFile(database, AArchive);
    bool marked = false;
    RunReadQuery(
        database, {"SELECT DATAORATRANSF FROM SARVONITELOG WHERE ID = :ID"},
        [&](TIBSQL& AQuery) { AQuery.ParamByName("ID").SetAsInteger(AId); },
        [&](TIBSQL& AQuery) { marked = AQuery.RecordCount() == 1 && !AQuery.Fields(0).IsNull(); });
    return marked;
}

// ACondition may run many times, so it must bear repeating. The check after the loop gives it a
// last chance once time is up, and its only one when ASeconds is zero.
bool Within(double ASeconds, const std::function<bool()>& ACondition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ACondition();
}

bool WaitUntil(const std::function<bool()>& ACondition) {
    // Bounded in time, not in tries: a condition that asks another program (Wine's sc) takes a
    // good part of a second on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ACondition();
}

// Writes one key=value line per setting, repeating hang and mark for each user; empty paths get no
// line, the exit code always does. Hanging user 7 with exit code 0 gives "hang=7" and "exit=0".
// The two SIGTERM choices of ToolAction are not passed on.
std::string PublisherToolSettings(const ToolAction& AAction) {
    std::string settings;
    if (!AAction.started.empty()) settings += "started=" + AAction.started + "\n";
    if (!AAction.pids.empty()) settings += "pids=" + AAction.pids + "\n";
    for (int32_t user : AAction.hangs) settings += "hang=" + std::to_string(user) + "\n";
    for (const auto& [user, archive] : AAction.marks) settings += "mark=" + std::to_string(user) + "|" + archive + "\n";
    if (!AAction.release.empty()) settings += "release=" + AAction.release + "\n";
    if (!AAction.ended.empty()) settings += "ended=" + AAction.ended + "\n";
    return settings + "exit=" + std::to_string(AAction.exitCode) + "\n";
}

// AExtraSql runs ahead of the inserts, so triggers or tables it defines already apply to them.
void ServiceFolder::CreateUsers(const std::vector<User>& AUsers, const std::string& AExtraSql) {
    std::string sql = AExtraSql;
    for (const auto& user : AUsers) {
        const std::string code = std::to_string(user.code);
        sql += "INSERT INTO UTENTI (CODICE, DITTA) VALUES (" + code + ", " + SqlQuote(user.ditta) + ");\n";
        const std::pair<const char*, const std::optional<std::string>*> params[] = {{"SARVONITE", &user.sarvonite},
                                                                                   {"Archivio", &user.archivio}};
        for (const auto& [name, value] : params) {
            // An absent value writes no row, while a present but empty one writes a row with an
            // empty string. A user with sarvonite set and archivio absent gets one row.
            if (*value) {
                sql += "INSERT INTO TABSOFTDES VALUES (" + code + ", " + SqlQuote(user.ditta) + ", " +
                       SqlQuote(name) + ", " + SqlQuote(**value) + ");\n";
            }
        }
    }
    if (server) {
        server->CreateUserDatabase(dir / "user.fdb", sql);
        // The alias is the database's path as the server sees it, which can differ from the path
        // used here.
        WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\r\nNome Server=" + server->Host() + "\r\nAlias=" +
                                                    FirebirdServer::ServerPath(dir / "user.fdb") + "\r\n");
        return;
    }
    CreateUserDatabase(dir / "user.fdb", sql);
    WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\r\nPercorsoDatabase=" + dir / "user.fdb" + "\r\n");
}

// Returns the local path in both cases. Only with a server is a dati.ini written beside the
// archive.
std::string ServiceFolder::Archive(const std::string& AName, const std::vector<int32_t>& APending,
                                   const std::string& AExtraSql) {
    std::filesystem::create_directory(dir / AName);
    std::string path = dir / AName + PathDelim + "archivio.fdb";
    std::string sql = AExtraSql;
    for (int32_t id : APending) {
        // DATAORATRANSF is not given a value here; it is the column that the tool sets and Marked
        // reads.
        sql += "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + std::to_string(id) + ", 'ALBUM');\n";
    }
    if (server) {
        server->CreateArchive(path, sql);
        WriteFile(dir / AName + PathDelim + "dati.ini", "[CONFIG]\r\nNome Server=" + server->Host() +
                                                            "\r\nAlias=" + FirebirdServer::ServerPath(path) + "\r\n");
    } else {
        CreateArchive(path, sql);
    }
    return path;
}

void ServiceFolder::Tool(const ToolAction& AAction) { WritePublisherTool(dir.Path(), AAction); }

void ServiceFolder::MarkingTool(const std::vector<std::pair<int32_t, std::string>>& AArchives) {
    Tool({.marks = AArchives});
}

std::vector<std::string> ServiceFolder::Runs() const { return ReadLines(dir / "runs"); }

// Counts whole lines only: ARun must give all four arguments joined by "|", as the tool records
// them.
size_t ServiceFolder::RunsOf(const std::string& ARun) const {
    const auto runs = Runs();
    return static_cast<size_t>(std::count(runs.begin(), runs.end(), ARun));
}

// Creates no database: the returned path only names a place in the folder that holds dati.ini. The
// server reached through AHost must know the alias archivio.
std::string ServiceFolder::Through(const std::string& AName, const std::string& AHost) const {
    std::filesystem::create_directory(dir / AName);
    WriteFile(dir / AName + "/dati.ini", "[CONFIG]\r\nNome Server=" + AHost + "\r\nAlias=archivio\r\n");
    return dir / AName + "/archivio.fdb";
}

// Finds runs only if the tool's action named this folder's pids file. A line without two numbers
// is passed over.
std::vector<ServiceFolder::HungRun> ServiceFolder::Hung() const {
    std::vector<HungRun> runs;
    for (const std::string& line : ReadLines(dir / "pids")) {
        std::istringstream in(line);
        HungRun run{};
        if (in >> run.tool >> run.child) runs.push_back(run);
    }
    return runs;
}

// Holds a literal N for the seconds, to be compared with output that has been through
// WithSecondsAsN.
std::string InterruptedLine(int32_t AUser, int32_t AId) {
    return "Pubblicazione della riga " + std::to_string(AId) + " dell'utente " + std::to_string(AUser) +
           " interrotta dopo N s: superato il Tempo Massimo Pubblicazione\r\n";
}

// Turns " interrotta dopo 12 s" into " interrotta dopo N s" and appends 12 to ASeconds, which is
// not cleared first. Text without the phrase comes back unchanged.
std::string WithSecondsAsN(const std::string& AOut, std::vector<long>& ASeconds) {
    const std::string before = " interrotta dopo ";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = AOut.find(before, from)) != std::string::npos;) {
        const size_t digits = at + before.size();
        // When the digits run to the end of the text the search gives npos, which min brings down
        // to the text's size.
        const size_t end = std::min(AOut.find_first_not_of("0123456789", digits), AOut.size());
        // With no digits after the phrase, -1 is recorded and the N is inserted all the same, so
        // ASeconds has one entry per phrase.
        ASeconds.push_back(end > digits ? std::stol(AOut.substr(digits, end - digits)) : -1);
        out += AOut.substr(from, digits - from) + "N";
        from = end;
    }
    return out + AOut.substr(from);
}

}  // namespace sarvonite::test
