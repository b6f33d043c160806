// The real program left alone: it follows the user database and keeps going through what
// goes wrong around it. A copy of the binary in a service folder, on a pseudo-terminal, with
// real databases, a Firebird server of the tests' own and a scripted publisher tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "ConsoleTexts.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

namespace sarvonite {
namespace {

using test::Esc;
using test::Loading;
using test::Prompt;
using test::PtyProcess;
using Lines = std::vector<std::string>;

size_t Count(const std::string& AText, const std::string& APart) {
    size_t count = 0;
    for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++count;
    return count;
}

class Unattended : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override {
        std::filesystem::copy_file(SARVONITE_BINARY, dir / "sarvonite");
        std::filesystem::permissions(dir / "sarvonite", std::filesystem::perms::owner_all);
    }

    // The roster read again every second.
    void EverySecond() {
        const std::string ini = dir / "ParametriTolvane.ini";
        test::WriteFile(ini, test::ReadFile(ini) + "Intervallo Ricarica Utenti=1\r\n");
    }

    std::unique_ptr<PtyProcess> Run() { return std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path()); }

    std::string Command(int32_t AUser, const std::string& ADitta, int32_t AId) {
        return "\"" + dir / "DariziziRodor.exe" + "\" " + std::to_string(AUser) + " " + ADitta + " PUBBLICAFOTO " +
               std::to_string(AId) + "\r\n";
    }

    // ESC ends it in order, with status 0.
    static void EndWithEscape(PtyProcess& AService) {
        ASSERT_TRUE(AService.WaitForOutput(Prompt)) << AService.Output();
        AService.Type(Esc);
        ASSERT_TRUE(AService.Ended(30)) << AService.Output();
        const int status = AService.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
};

TEST_F(Unattended, UsersEnabledAndDisabledWhileItRunsAreFollowed) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    const std::string c = Archive("c", {3});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}, {3, "C3", "NO", c}});
    EverySecond();
    MarkingTool({{1, a}, {2, b}, {3, c}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Command(2, "B2", 2))) << service->Output();
    test::ExecSql(dir / "user.fdb", {"UPDATE TABSOFTDES SET VALORE = 'NO' WHERE UTENTE = 2 AND PARAMETRO = 'SARVONITE'",
                                     "UPDATE TABSOFTDES SET VALORE = 'attivo' WHERE UTENTE = 3 AND PARAMETRO = 'SARVONITE'"});
    ASSERT_TRUE(service->WaitForOutput(Command(3, "C3", 3))) << service->Output();
    // A row of the user dropped waits for nobody now.
    test::ExecSql(b, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (5, 'ALBUM')"});
    test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (6, 'ALBUM')"});
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 6))) << service->Output();
    // Two more readings of the roster, and as many passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind(Loading + "2\r\n- Utente 1, ditta A1\r\n- Utente 2, ditta B2\r\n", 0), 0u) << out;
    EXPECT_EQ(Count(out, "Utente 2 rimosso, ditta B2\r\nUtente 3 aggiunto, ditta C3\r\n"), 1u) << out;
    EXPECT_EQ(Count(out, "Utente "), 2u + 2u) << out;
    EXPECT_EQ(Runs(), (Lines{"1|A1|PUBBLICAFOTO|1", "2|B2|PUBBLICAFOTO|2", "3|C3|PUBBLICAFOTO|3", "1|A1|PUBBLICAFOTO|6"}));
}

TEST_F(Unattended, AUserDatabaseReachedOnlyAfterTheStartIsLoadedThen) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    test::FirebirdServer server({{"utenti", dir / "user.fdb"}});
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    // Its server starts after the service, as at a machine's boot.
    server.Stop();
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\r\nNome Server=" + server.Host() +
                                                      "\r\nAlias=utenti\r\nIntervallo Ricarica Utenti=1\r\n");
    MarkingTool({{1, a}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    server.Start();
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1))) << service->Output();
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind("Fallita connessione USER.FDB\r\n", 0), 0u) << out;
    const std::string later = Prompt + "Utente 1 aggiunto, ditta A1\r\n" + Command(1, "A1", 1);
    EXPECT_EQ(out.substr(out.size() - later.size()), later) << out;
    EXPECT_EQ(Runs(), Lines{"1|A1|PUBBLICAFOTO|1"});
}

TEST_F(Unattended, AnArchiveThatCannotBeOpenedAtTheStartIsSaidAndPublishedOnceItIsThere) {
    const std::string a = Archive("a", {1});
    std::filesystem::create_directory(dir / "b");
    const std::string b = dir / "b/archivio.fdb";
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}});
    EverySecond();
    MarkingTool({{1, a}, {2, b}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    // Made aside, then moved in whole.
    test::CreateArchive(dir / "made.fdb", "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM');");
    std::filesystem::rename(dir / "made.fdb", b);
    ASSERT_TRUE(service->WaitForOutput(Command(2, "B2", 2))) << service->Output();
    EndWithEscape(*service);
    const std::string out = service->Output();
    const std::string head = Loading + "1\r\n- Utente 1, ditta A1\r\nUtente 2 escluso: archivio " + b +
                             " non apribile: EIBInterBaseError: ";
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_EQ(Count(out, "Utente 2 escluso"), 1u) << out;
    EXPECT_EQ(Count(out, "Utente 2 aggiunto, ditta B2\r\n" + Command(2, "B2", 2)), 1u) << out;
}

TEST_F(Unattended, AToolRenamedAwayIsSaidOnceWithoutCommandLinesAndUsedAgainWhenItIsBack) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    Tool();  // marks nothing: the row is handed out at every pass
    const std::string tool = dir / "DariziziRodor.exe";
    auto service = Run();
    const std::string command = Command(1, "A1", 1);
    ASSERT_TRUE(test::WaitUntil([&] { return Count(service->Output(0), command) >= 2; })) << service->Output();
    std::filesystem::rename(tool, dir / "upgrading");
    const std::string failing =
        "Strumento " + tool + " non avviabile: EOSError: System Error.  Code: 2. No such file or directory\r\n";
    ASSERT_TRUE(service->WaitForOutput(failing)) << service->Output();
    // Several passes while it is away.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::filesystem::rename(dir / "upgrading", tool);
    const std::string back = "Strumento " + tool + " di nuovo avviabile\r\n";
    ASSERT_TRUE(service->WaitForOutput(back + command)) << service->Output();
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(Count(out, failing), 1u) << out;
    EXPECT_EQ(Count(out, back), 1u) << out;
    // From the run that could not start to the tool's return, no command line.
    const std::string away = out.substr(out.find(failing), out.find(back) - out.find(failing));
    EXPECT_EQ(Count(away, command), 0u) << out;
    // The run that could not start printed its command line, just before.
    EXPECT_EQ(out.compare(out.find(failing) - command.size(), command.size(), command), 0) << out;
}

}  // namespace
}  // namespace sarvonite
