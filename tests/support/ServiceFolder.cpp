#include "support/ServiceFolder.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite::test {

bool WaitUntil(const std::function<bool()>& ACondition) {
    for (int i = 0; i < 3000; ++i) {
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ACondition();
}

void ServiceFolder::CreateUsers(const std::vector<User>& AUsers, const std::string& AExtraSql) {
    std::string sql = AExtraSql;
    for (const auto& user : AUsers) {
        const std::string code = std::to_string(user.code);
        sql += "INSERT INTO UTENTI (CODICE, DITTA) VALUES (" + code + ", " + SqlQuote(user.ditta) + ");\n";
        const std::pair<const char*, const std::optional<std::string>*> params[] = {{"SARVONITE", &user.sarvonite},
                                                                                   {"Archivio", &user.archivio}};
        for (const auto& [name, value] : params) {
            if (*value) {
                sql += "INSERT INTO TABSOFTDES VALUES (" + code + ", " + SqlQuote(user.ditta) + ", " +
                       SqlQuote(name) + ", " + SqlQuote(**value) + ");\n";
            }
        }
    }
    CreateUserDatabase(dir / "user.fdb", sql);
    WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\r\nPercorsoDatabase=" + dir / "user.fdb" + "\r\n");
}

std::string ServiceFolder::Archive(const std::string& AName, const std::vector<int32_t>& APending,
                                   const std::string& AExtraSql) {
    std::filesystem::create_directory(dir / AName);
    std::string path = dir / AName + "/archivio.fdb";
    std::string sql = AExtraSql;
    for (int32_t id : APending) {
        sql += "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + std::to_string(id) + ", 'ALBUM');\n";
    }
    CreateArchive(path, sql);
    return path;
}

void ServiceFolder::Tool(const std::string& ABody) {
    WriteScript(dir / "DariziziRodor.exe",
                "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >> " + ShellQuote(dir / "runs") + "\n" + ABody);
}

void ServiceFolder::MarkingTool(const std::vector<std::pair<int32_t, std::string>>& AArchives) {
    std::string body = "case \"$1\" in\n";
    for (const auto& [user, archive] : AArchives) body += std::to_string(user) + ") db=" + ShellQuote(archive) + ";;\n";
    body += "esac\nprintf 'UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = %s;\\nCOMMIT;\\n' "
            "\"$4\" | isql-fb -q -user SYSDBA \"$db\" > /dev/null || exit 3\n";
    Tool(body);
}

std::vector<std::string> ServiceFolder::Runs() const { return ReadLines(dir / "runs"); }

}  // namespace sarvonite::test
