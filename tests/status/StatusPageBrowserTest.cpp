#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "status/Snapshots.h"
#include "status/StatusPages.h"
#include "support/Files.h"
#include "support/Stdout.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using namespace std::chrono_literals;
using test::Count;
using test::Now;
using test::TSnapshot;
using ::testing::HasSubstr;

// Debian's headless Chromium on a page written to a file: as root it needs --no-sandbox; a
// profile of its own, thrown away; a time limit, should it hang.
class THeadlessChromium {
public:
    static bool Present() { return std::system("command -v chromium > /dev/null 2>&1") == 0; }

    // What it writes on its standard output for AArguments and the page AHtml; its exit status.
    std::pair<int, std::string> Run(const std::string& AArguments, const std::string& AHtml) {
        test::WriteFile(FDir / "stato.html", AHtml);
        const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                    "--no-default-browser-check --disable-extensions --hide-scrollbars "
                                    // The page laid out and drawn before it is read, printed or pictured.
                                    "--run-all-compositor-stages-before-draw --virtual-time-budget=2000 --user-data-dir=" +
                                    test::ShellQuote(FDir / "profile") + " " + AArguments + " " +
                                    test::ShellQuote("file://" + FDir / "stato.html") + " 2> " +
                                    test::ShellQuote(FDir / "chromium.log");
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return {-1, ""};
        char buffer[4096];
        for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
        return {pclose(pipe), output};
    }

    std::string operator/(const std::string& AName) const { return FDir / AName; }
    std::string Log() const { return test::ReadFile(FDir / "chromium.log"); }

private:
    test::TempDir FDir;
};

#define SKIP_WITHOUT_CHROMIUM()                                                                           \
    if (!THeadlessChromium::Present()) {                                                                  \
        GTEST_SKIP() << "no chromium here (Debian's chromium package): the page is not checked in a browser"; \
    }

TEST(StatusPageBrowser, TheDocumentItBuildsHoldsTheFactsAndNothingFromTheirText) {
    SKIP_WITHOUT_CHROMIUM();
    TSnapshot snapshot = TSnapshot::Scene();
    TArchiveStatus& hostile = snapshot.Archive("<script>document.title='x'</script>", 66, "</td></tr></table><img src=x>");
    hostile.State = TArchiveState::Failing;
    hostile.Reason = "<!-- & -->";
    THeadlessChromium chromium;
    const auto [status, dom] = chromium.Run("--dump-dom", StatusPage(snapshot.Status(), Now));
    ASSERT_EQ(status, 0) << chromium.Log();
    for (const char* fact : {
             "<td class=\"name\" data-label=\"Archivio\">/srv/foto/alfa.fdb</td>",
             "<td class=\"name\" data-label=\"Archivio\">db1:beta</td>",
             "<td class=\"name\" data-label=\"Archivio\">db2:gamma</td>",
             "<td class=\"name\" data-label=\"Archivio\">/srv/foto/delta.fdb</td>",
             "<span class=\"pill polling\">in lettura</span>",
             "<span class=\"pill failing\">in errore</span> dal ",
             "<span class=\"pill closed\">chiuso</span> dal ",
             "<span class=\"reason\">unavailable database</span>, nuovo tentativo alle ",
             "Riga <strong>42</strong> dell'utente <strong>4</strong> sull'archivio <strong>/srv/foto/delta.fdb</strong>, "
             "in corso da 12 s",
             "<span class=\"pill publishing\">in pubblicazione</span>",
             "4 (Delta)<br>5 (Delta Due)",
             "riga 39 dell'utente 4: di nuovo alle ",
         }) {
        EXPECT_THAT(dom, HasSubstr(fact)) << dom;
    }
    // The outside text stays text: no element of its own, the table whole.
    EXPECT_THAT(dom, HasSubstr("&lt;script&gt;document.title='x'&lt;/script&gt;"));
    EXPECT_THAT(dom, HasSubstr("66 (&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;img src=x&gt;)"));
    EXPECT_THAT(dom, HasSubstr("&lt;!-- &amp; --&gt;"));
    EXPECT_EQ(Count(dom, "<script"), 0u);
    EXPECT_EQ(Count(dom, "<img"), 0u);
    EXPECT_EQ(Count(dom, "<table"), 1u);
    EXPECT_EQ(Count(dom, "<td class=\"name\""), 5u);
    EXPECT_THAT(dom, HasSubstr("<title>Sarvonite – in pubblicazione</title>"));
}

// An office prints the page: twenty archives, each with its trouble, on one A4 sheet.
TEST(StatusPageBrowser, TwentyArchivesPrintOnOneA4Sheet) {
    SKIP_WITHOUT_CHROMIUM();
    TSnapshot snapshot = TSnapshot::Crowded();
    THeadlessChromium chromium;
    const std::string pdf = chromium / "stato.pdf";
    const auto [status, output] =
        chromium.Run("--no-pdf-header-footer --print-to-pdf=" + test::ShellQuote(pdf), StatusPage(snapshot.Status(), Now));
    ASSERT_EQ(status, 0) << chromium.Log();
    const std::string document = test::ReadFile(pdf);
    ASSERT_EQ(document.rfind("%PDF", 0), 0u);
    // The page objects, not the tree that holds them; A4 is 595.3 x 841.9 points.
    EXPECT_EQ(Count(document, "/Type /Page") - Count(document, "/Type /Pages"), 1u);
    double width = 0, height = 0;
    const size_t box = document.find("/MediaBox [0 0 ");
    ASSERT_NE(box, std::string::npos);
    ASSERT_EQ(std::sscanf(document.c_str() + box, "/MediaBox [0 0 %lf %lf]", &width, &height), 2);
    EXPECT_NEAR(width, 595.3, 1) << "not A4";
    EXPECT_NEAR(height, 841.9, 1) << "not A4";
}

// The picture of the page that the documentation shows; made on demand: SARVONITE_SCREENSHOT
// names the PNG file to write.
TEST(StatusPageBrowser, Screenshot) {
    const char* target = std::getenv("SARVONITE_SCREENSHOT");
    if (!target || !*target) GTEST_SKIP() << "SARVONITE_SCREENSHOT names no file for the picture of the page";
    SKIP_WITHOUT_CHROMIUM();
    TSnapshot snapshot = TSnapshot::Office();
    THeadlessChromium chromium;
    // On a busy machine a take may come before every tile is painted: the picture is the one
    // that two takes in a row agree on.
    std::string earlier;
    for (int take = 0; take < 5; ++take) {
        const std::string shot = chromium / ("take" + std::to_string(take) + ".png");
        const auto [code, output] =
            chromium.Run("--window-size=1100,900 --screenshot=" + test::ShellQuote(shot), StatusPage(snapshot.Status(), Now));
        ASSERT_EQ(code, 0) << chromium.Log();
        const std::string picture = test::ReadFile(shot);
        ASSERT_EQ(picture.rfind("\x89PNG", 0), 0u) << shot;
        if (picture == earlier) {
            test::WriteFile(target, picture);
            return;
        }
        earlier = picture;
    }
    ADD_FAILURE() << "no two takes of the page agreed";
}

}  // namespace
}  // namespace sarvonite
