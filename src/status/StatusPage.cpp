/*
 * Builds the Italian HTML page that shows a snapshot of the service to a person. StatusPage
 * creates a TPage for one answer, and its Build writes the head, the health banner and then the
 * sections, each appending to the same string, so the order of the calls is the order on the page.
 * Texts from the snapshot are escaped by Html where they are inserted, while the helpers for
 * times, spans and states return text that is put in as it is. The page has no script: it reloads
 * itself through a refresh tag, and its style sheet is embedded.
 */
#include <algorithm>
#include <cstdio>

#include "platform/LogFile.h"
#include "status/StatusFormat.h"
#include "status/StatusPages.h"

namespace sarvonite {

namespace {

using namespace std::chrono_literals;

// Names, companies and reasons come from outside: every text of the snapshot goes through here.
std::string Html(std::string_view AText) {
    std::string html;
    // Invalid bytes are replaced before escaping, so the result is valid UTF-8 as the page's
    // charset promises. Both kinds of quote are escaped too, which lets the result stand inside an
    // attribute value as well as between tags.
    for (const char c : statusformat::ValidUtf8(AText)) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            case '\'': html += "&#39;"; break;
            default: html += c;
        }
    }
    return html;
}

// Windows reports a crash as a status code (0xC0000005), known by its hexadecimal form.
std::string ExitText(int64_t ACode) {
    // Codes whose top bit is set within 32 bits are shown in hexadecimal: 3221225477 becomes
    // 0xC0000005. Anything else stays decimal, so 1 gives 1 and -1 gives -1.
    if (ACode < 0x80000000LL || ACode > 0xFFFFFFFFLL) return std::to_string(ACode);
    // The longest result is 0x with eight digits and the closing zero, 11 characters in all.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(ACode));
    return text;
}

// Zero takes the plural, as Italian does: 0 fallite, 1 fallita, 2 fallite.
std::string Plural(uint64_t ACount, const char* AOne, const char* AMany) {
    return std::to_string(ACount) + " " + (ACount == 1 ? AOne : AMany);
}

// A length of time as a person reads it: "850 ms", "3,2 s", "42 s", "2 min 5 s", "1 h 15 min", "2 g 3 h".
std::string Span(std::chrono::nanoseconds ALength) {
    // A negative length, from a moment later than the answer's, is shown as 0 ms.
    const int64_t ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(ALength).count());
    const int64_t s = ms / 1000;
    // Leaves out a second unit that is zero: 120 s reads "2 min", 125 s reads "2 min 5 s".
    const auto two = [](int64_t ABig, const char* ABigUnit, int64_t ASmall, const char* ASmallUnit) {
        std::string text = std::to_string(ABig) + " " + ABigUnit;
        return ASmall ? text + " " + std::to_string(ASmall) + " " + ASmallUnit : text;
    };
    if (ms < 1000) return std::to_string(ms) + " ms";
    // Tenths are cut off, not rounded, and follow a decimal comma: for 3250 ms, 3250 % 1000 / 100
    // is 2, giving "3,2 s".
    if (s < 10) return std::to_string(s) + "," + std::to_string(ms % 1000 / 100) + " s";
    if (s < 60) return std::to_string(s) + " s";
    // Each step relies on the ones before it having returned. From here on the rest below the
    // second unit is dropped: 4500 s is 1 h and 900 s, so "1 h 15 min"; 183600 s is 2 days and
    // 10800 s, so "2 g 3 h".
    if (s < 3600) return two(s / 60, "min", s % 60, "s");
    if (s < 86400) return two(s / 3600, "h", s % 3600 / 60, "min");
    return two(s / 86400, "g", s % 86400 / 3600, "h");
}

// Several rules depend on the markup written below. The column widths go by position and must
// follow the order of the archive table's columns, both on screen and in print. The pill colours
// are chosen by the names that StateName and ArchiveStateName return, used as class names. On
// narrow screens the table head is hidden and each cell shows its data-label attribute instead.
// The text is a raw string, so it must not contain a closing parenthesis followed by a double
// quote.
const char* const Style = R"(
:root{--fg:#1c2733;--muted:#5d6b7a;--line:#e1e6ec;--bg:#f2f4f7;--card:#fff;--ok:#17692e;--okbg:#e3f2e7;
--warn:#8a5300;--warnbg:#fdf0d8;--bad:#a8231b;--badbg:#fce8e6;--head:#183450}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;
color:var(--fg);background:var(--bg)}
header{background:var(--head);color:#fff;padding:12px 24px;display:flex;flex-wrap:wrap;align-items:baseline;gap:2px 18px}
header h1{margin:0;font-size:20px;font-weight:650;letter-spacing:.01em}
header p{margin:0;color:#c3d2e2;font-size:13px}
main{max-width:1280px;margin:0 auto;padding:14px 20px 20px}
.banner{margin:0 0 12px;padding:7px 14px;border-radius:8px;border:1px solid;font-weight:600;overflow-wrap:anywhere}
.banner.ok{background:var(--okbg);color:var(--ok);border-color:#bcdcc5}
.banner.bad{background:var(--badbg);color:var(--bad);border-color:#f0bdb7}
.top{display:grid;grid-template-columns:minmax(0,3fr) minmax(0,2fr);gap:0 12px}
section{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:10px 16px;margin:0 0 12px}
h2{margin:0 0 8px;font-size:15px;font-weight:650}
h2 small{color:var(--muted);font-weight:400;font-size:13px}
h3{margin:8px 0 2px;font-size:13.5px;font-weight:600;overflow-wrap:anywhere}
p{margin:0 0 4px}
ul{margin:0;padding-left:18px}
dl.facts{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:2px 18px;margin:0}
dl.facts dt{color:var(--muted)}
dl.facts dd{margin:0;overflow-wrap:anywhere}
.scroll{overflow-x:auto}
table{width:100%;border-collapse:collapse}
table.archives{table-layout:fixed;min-width:760px}
th:nth-child(1){width:18%}th:nth-child(2){width:15%}th:nth-child(3){width:22%}
th:nth-child(4){width:11%}th:nth-child(5){width:12%}th:nth-child(6){width:22%}
th{text-align:left;font-size:11.5px;font-weight:600;color:var(--muted);text-transform:uppercase;letter-spacing:.02em;
padding:5px 8px;border-bottom:2px solid var(--line)}
td{padding:6px 8px;border-bottom:1px solid var(--line);vertical-align:top}
tbody tr:last-child td{border-bottom:0}
td.name{font-weight:600;overflow-wrap:anywhere}
td.users{overflow-wrap:break-word}
.big{font-size:15px;font-weight:650;font-variant-numeric:tabular-nums}
.sub,.reason,.muted{color:var(--muted)}
.sub{display:block;font-size:12.5px;font-weight:400}
.reason{white-space:pre-line;overflow-wrap:anywhere}
.when{white-space:nowrap}
.pill{display:inline-block;padding:0 8px;border-radius:999px;font-size:12.5px;font-weight:600;white-space:nowrap}
.pill.polling,.pill.publishing{background:var(--okbg);color:var(--ok)}
.pill.failing,.pill.loading,.pill.stopping{background:var(--warnbg);color:var(--warn)}
.pill.closed,.pill.ended{background:var(--badbg);color:var(--bad)}
.fail{color:var(--bad)}
@media (max-width:900px){.top{display:block}}
@media (max-width:600px){
body{font-size:14px}
header{padding:10px 14px}
main{padding:10px 8px 16px}
section{padding:10px 12px}
dl.facts{grid-template-columns:minmax(0,1fr);gap:0}
dl.facts dt{margin-top:6px;font-size:12px}
table.archives thead{display:none}
table.archives,table.archives tbody,table.archives tr,table.archives td{display:block;width:100%;min-width:0}
table.archives tr{border:1px solid var(--line);border-radius:8px;padding:4px 10px;margin:0 0 10px}
table.archives td{position:relative;border:0;padding:3px 0 3px 8em;min-height:1.9em}
table.archives td::before{content:attr(data-label);position:absolute;left:0;top:4px;width:8.6em;color:var(--muted);
font-size:12px;font-weight:400;line-height:1.25}
}
@media print{
@page{size:A4;margin:8mm 10mm}
body{background:#fff;color:#000;font-size:7.5pt;line-height:1.15}
header{background:none;color:#000;padding:0 0 2px;border-bottom:1px solid #000}
header h1{font-size:11pt}
header p{color:#000;font-size:7.5pt}
main{max-width:none;padding:3px 0 0}
.banner{padding:0;margin:0 0 3px;border:0;background:none}
.top{display:block}
section{border:0;border-radius:0;padding:0;margin:0 0 5px}
h2{font-size:9pt;margin:0 0 1px}
h3{font-size:7.5pt;margin:2px 0 0}
p{margin:0}
dl.facts{display:block}
dl.facts dt,dl.facts dd,dl.facts ul,dl.facts li{display:inline;padding:0}
dl.facts dt::after{content:": "}
dl.facts dd:not(:last-of-type)::after,dl.facts li:not(:last-child)::after{content:" · "}
.scroll{overflow:visible}
table{font-size:7pt;line-height:1.15}
table.archives{min-width:0}
th{font-size:6.5pt;padding:1px 3px;border-bottom:1px solid #000;white-space:normal;text-transform:none;letter-spacing:0}
td{padding:1px 3px;border-bottom:1px solid #bbb}
th:nth-child(1){width:19%}th:nth-child(2){width:14%}th:nth-child(3){width:23%}
th:nth-child(4){width:10%}th:nth-child(5){width:9%}th:nth-child(6){width:25%}
.big{font-size:7pt}
.sub{font-size:7pt;display:inline}
.reason{white-space:normal}
.pill{padding:0;font-size:7.5pt;background:none!important}
tr{break-inside:avoid}
}
)";

// Writes one page for one snapshot. An object serves for a single Build, which hands its text
// away; the snapshot is held by reference and must outlive it.
class TPage {
public:
    TPage(const TServiceStatus& AStatus, TSteadyTime ANow) : FStatus(AStatus), FNow(ANow) {}

    std::string Build() {
        // Uses the same judgement as the JSON answer, so for the same snapshot and moment the
        // banner and the health field agree.
        const THealth health = HealthOf(FStatus, FNow);
        FOut += "<!DOCTYPE html>\n<html lang=\"it\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta http-equiv=\"refresh\" content=\"5\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
        // The state's text needs no escaping because it is one of the fixed words in StateText.
        FOut += "<title>Sarvonite – " + StateText() + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
        FOut += "<header><h1>Sarvonite</h1><p>versione " + Html(FStatus.Version) + " · stato al " + When(FStatus.Taken) +
                " · aggiornato ogni 5 s</p></header>\n<main>\n";
        if (health.Ok) FOut += "<p class=\"banner ok\" id=\"health\">Tutto regolare</p>\n";
        else FOut += "<p class=\"banner bad\" id=\"health\">Da controllare: " + Html(health.Reason) + "</p>\n";
        // Side by side on a wide screen: the service, and what is being done or waits to be.
        FOut += "<div class=\"top\">\n";
        // Fills the first column of the grid opened above. Run and Waiting share a div so that
        // together they form the second column; without it they would be laid out as separate grid
        // cells.
        Service();
        FOut += "<div>\n";
        Run();
        Waiting();
        FOut += "</div>\n</div>\n";
        Archives();
        FOut += "</main>\n</body>\n</html>\n";
        // FOut is a member, so a plain return would copy the whole page. After the move its
        // content is unspecified, which is why Build must not be called again.
        return std::move(FOut);
    }

private:
    const TServiceStatus& FStatus;
    TSteadyTime FNow;
    // The page so far. Sections append to it directly, while the const helpers return pieces for
    // their callers to insert.
    std::string FOut;

    std::string When(TSteadyTime ATime) const { return LocalTimeStamp(FStatus.WallOf(ATime)); }
    // A time that a narrow column keeps on one line.
    std::string Kept(const std::string& ATime) const { return "<span class=\"when\">" + ATime + "</span>"; }
    // The time of day alone when it falls on the day of the answer.
    std::string At(TSteadyTime ATime) const {
        // Relies on LocalTimeStamp beginning with a date of ten characters and one separator: the
        // first ten are compared with those of the answer's moment, and the time is taken from
        // position 11. A time on another day keeps its date, so that it is not taken for today's.
        const std::string full = When(ATime);
        return full.substr(0, 10) == When(FNow).substr(0, 10) ? full.substr(11) : full;
    }
    // Measured from the answer's moment, so it includes the time since the snapshot was taken.
    // Through Span, a moment still to come reads 0 ms.
    std::string Ago(TSteadyTime ATime) const { return Span(FNow - ATime); }

    std::string StateText() const {
        switch (FStatus.State) {
            case TServiceState::Loading: return "in caricamento";
            case TServiceState::Publishing: return "in pubblicazione";
            case TServiceState::Stopping: return "in arresto";
            case TServiceState::Ended: return "terminato";
        }
        // Reached only for a value outside the listed states. Having no default in the switch lets
        // compilers warn when a new state has no text.
        return "";
    }

    // Both arguments go in as HTML. Callers must pass snapshot texts through Html first, as the
    // term and the markup around them are not escaped here.
    void Fact(const std::string& ATerm, const std::string& AHtml) {
        FOut += "<dt>" + ATerm + "</dt> <dd>" + AHtml + "</dd>\n";
    }

    // Takes plain lines and escapes them itself, so callers must not do so beforehand or the
    // entities would show. The reason class keeps line breaks inside a line visible on screen.
    std::string List(const std::vector<std::string>& ALines) const {
        std::string list = "<ul>";
        for (const std::string& line : ALines) list += "<li class=\"reason\">" + Html(line) + "</li>";
        return list + "</ul>";
    }

    void Service() {
        FOut += "<section id=\"service\">\n<h2>Servizio</h2>\n<dl class=\"facts\">\n";
        // The state's script name doubles as the CSS class that colours the pill; the visible word
        // comes from StateText.
        std::string state = std::string("<span class=\"pill ") + statusformat::StateName(FStatus.State) + "\">" +
                            StateText() + "</span>";
        if (FStatus.State == TServiceState::Ended) {
            state += ": <span class=\"reason\">" + Html(FStatus.EndReason) + "</span>";
        }
        Fact("Stato", state);
        Fact("Versione", Html(FStatus.Version));
        Fact("Avviato il", When(FStatus.StartedAt) + " <span class=\"muted\">(da " + Ago(FStatus.StartedAt) + ")</span>");
        // Before a first pass has ended there is neither a time nor a duration to show, so a fixed
        // text stands in for both.
        if (const auto& end = FStatus.LastPassEnd) {
            Fact("Ultimo giro", When(*end) + " <span class=\"muted\">(" + Ago(*end) + " fa)</span>, letture in " +
                                    Span(FStatus.LastPass));
        } else {
            Fact("Ultimo giro", "<span class=\"muted\">nessuno finora</span>");
        }
        Fact("Utenti letti il",
             FStatus.RosterReadAt ? When(*FStatus.RosterReadAt) : std::string("<span class=\"muted\">mai</span>"));
        // The row appears in two cases: the database was never reached, with or without a known
        // reason, or it was reached once but a failure is now recorded. The second case does not
        // turn the banner red, because HealthOf looks only at whether the database was ever
        // reached.
        if (!FStatus.DirectoryReached || !FStatus.DirectoryFailure.empty()) {
            std::string directory = FStatus.DirectoryReached ? "non raggiungibile" : "mai raggiunto";
            if (!FStatus.DirectoryFailure.empty()) directory += ": " + Html(FStatus.DirectoryFailure);
            Fact("Database utenti", "<span class=\"fail reason\">" + directory + "</span>");
        }
        if (!FStatus.ToolFailure.empty()) {
            Fact("Strumento", "<span class=\"fail reason\">non avviabile: " + Html(FStatus.ToolFailure) + "</span>");
        }
        // Lists that are empty get no row at all, so the usual page stays short.
        if (!FStatus.LeftOut.empty()) Fact("Utenti esclusi", List(FStatus.LeftOut));
        if (!FStatus.Opening.empty()) Fact("Archivi in apertura", List(FStatus.Opening));
        // Outcomes are named one by one here, unlike the loops in the JSON and the metrics, so a
        // new outcome needs its own piece of text.
        Fact("Pubblicazioni", Plural(FStatus.RunsOf(TRunOutcome::Success), "riuscita", "riuscite") + ", " +
                                  Plural(FStatus.RunsOf(TRunOutcome::Failure), "fallita", "fallite") + ", " +
                                  Plural(FStatus.RunsOf(TRunOutcome::TimedOut), "interrotta", "interrotte") +
                                  " al Tempo Massimo Pubblicazione, " +
                                  Plural(FStatus.RunsOf(TRunOutcome::NotStarted), "non avviata", "non avviate"));
        Fact("Riconnessioni agli archivi", std::to_string(FStatus.Reconnects));
        FOut += "</dl>\n</section>\n";
    }

    void Run() {
        FOut += "<section id=\"run\">\n<h2>Pubblicazione in corso</h2>\n";
        if (const auto& run = FStatus.Run) {
            // The archive's name is text and goes through Html; the row and the user are numbers
            // and cannot contain markup.
            FOut += "<p>Riga <strong>" + std::to_string(run->Id) + "</strong> dell'utente <strong>" + std::to_string(run->Utente) +
                    "</strong> sull'archivio <strong>" + Html(run->Archive) + "</strong>, in corso da " + Ago(run->Since) +
                    " <span class=\"muted\">(dalle " + At(run->Since) + ")</span></p>\n";
            // A limit of zero means no limit, so there is nothing to state.
            if (FStatus.RunLimit > 0s) {
                FOut += "<p class=\"muted\">Tempo Massimo Pubblicazione: " + Span(FStatus.RunLimit) + "</p>\n";
            }
        } else {
            FOut += "<p class=\"muted\">Nessuna pubblicazione in corso</p>\n";
        }
        FOut += "</section>\n";
    }

    std::string ArchiveState(const TArchiveStatus& AArchive) const {
        // Opens a span that each case below closes after its own word; a new case must do the
        // same.
        const std::string pill = std::string("<span class=\"pill ") + statusformat::ArchiveStateName(AArchive.State) + "\">";
        switch (AArchive.State) {
            case TArchiveState::Polling: return pill + "in lettura</span>";
            case TArchiveState::Failing:
                // FailingSince and Reason are read only for failing and closed archives, the same
                // rule the JSON follows. Kept wraps the time alone, so that the long reason after
                // it can still break in the narrow column.
                return pill + "in errore</span> dal " + Kept(When(AArchive.FailingSince)) + ": <span class=\"reason\">" +
                       Html(AArchive.Reason) + "</span>";
            case TArchiveState::Closed:
                // The next attempt is shown with At and so usually without a date, while the start
                // of the failure has its full date because it may be days old.
                return pill + "chiuso</span> dal " + Kept(When(AArchive.FailingSince)) + ": <span class=\"reason\">" +
                       Html(AArchive.Reason) + "</span>, nuovo tentativo alle " + Kept(At(AArchive.NextAttempt));
        }
        return "";
    }

    std::string LastRun(const TRunRecord& ARun) const {
        std::string outcome;
        // The exit code is shown for success and failure only. The other two outcomes have words
        // of their own, and the JSON gives null for their code.
        switch (ARun.Outcome) {
            case TRunOutcome::Success: outcome = "riuscita (uscita " + ExitText(ARun.ExitCode) + ")"; break;
            case TRunOutcome::Failure:
                outcome = "<span class=\"fail\">fallita (uscita " + ExitText(ARun.ExitCode) + ")</span>";
                break;
            case TRunOutcome::TimedOut: outcome = "<span class=\"fail\">interrotta al Tempo Massimo Pubblicazione</span>"; break;
            case TRunOutcome::NotStarted: outcome = "<span class=\"fail\">non avviata</span>"; break;
        }
        return "riga " + std::to_string(ARun.Id) + " dell'utente " + std::to_string(ARun.Utente) + ": " + outcome +
               " <span class=\"sub\">durata " + Span(ARun.Duration) + ", alle " + At(ARun.EndedAt) + "</span>";
    }

    // Writes one table row with six cells, in the order of the head written by Archives. Each
    // data-label repeats its column's heading for narrow screens, so a renamed or moved column
    // must be changed in both places, and in the widths of Style.
    void Archive(const TArchiveStatus& AArchive) {
        FOut += "<tr>";
        FOut += "<td class=\"name\" data-label=\"Archivio\">" + Html(AArchive.Name);
        // The name usually says the server already.
        if (!AArchive.Server.empty() && AArchive.Name.rfind(AArchive.Server, 0) != 0) {
            // Reached when a server is given and the name does not start with it: rfind with
            // position 0 can match only at the very beginning, so a server's name found further on
            // does not count.
            FOut += " <span class=\"sub\">server " + Html(AArchive.Server) + "</span>";
        }
        FOut += "</td><td class=\"users\" data-label=\"Utenti\">";
        for (size_t i = 0; i < AArchive.Users.size(); ++i) {
            const TUserStatus& user = AArchive.Users[i];
            // The break goes before every user but the first, so no empty line is left at the end
            // of the cell.
            FOut += (i ? "<br>" : "") + std::to_string(user.Code);
            if (!user.Ditta.empty()) FOut += " (" + Html(user.Ditta) + ")";
        }
        FOut += "</td><td data-label=\"Stato\">" + ArchiveState(AArchive) + "</td>";
        FOut += "<td data-label=\"Righe pendenti\"><span class=\"big\">" + std::to_string(AArchive.Pending) +
                "</span>";
        // An archive without pending rows has no such time and shows just its count.
        if (AArchive.OldestPendingSince) {
            FOut += " <span class=\"sub\">la più vecchia da " + Ago(*AArchive.OldestPendingSince) + "</span>";
        }
        FOut += "</td><td data-label=\"Pubblicazioni\">" + Plural(AArchive.RunsDone, "riuscita", "riuscite");
        // The failures are coloured only when there are some, so a count of zero does not draw the
        // eye.
        FOut += std::string(AArchive.RunsFailed ? " <span class=\"sub fail\">" : " <span class=\"sub\">") +
                Plural(AArchive.RunsFailed, "fallita", "fallite") + "</span></td>";
        FOut += "<td data-label=\"Ultima pubblicazione\">" +
                (AArchive.LastRun ? LastRun(*AArchive.LastRun) : std::string("<span class=\"muted\">nessuna</span>")) +
                "</td></tr>\n";
    }

    void Archives() {
        size_t count = 0;
        // Entries of the list can be empty, so its size would overstate the number in the heading.
        for (const auto& archive : FStatus.Archives) count += archive ? 1 : 0;
        FOut += "<section id=\"archives\">\n<h2>Archivi <small>(" + std::to_string(count) + ")</small></h2>\n";
        // The section is closed here before leaving; the end of the method closes the table as
        // well, which has not been opened yet.
        if (!count) {
            FOut += "<p class=\"muted\">Nessun archivio interrogato</p>\n</section>\n";
            return;
        }
        FOut += "<div class=\"scroll\"><table class=\"archives\">\n<thead><tr><th>Archivio</th><th>Utenti</th><th>Stato</th>"
                "<th>Righe pendenti</th><th>Pubblicazioni</th><th>Ultima pubblicazione</th></tr></thead>\n<tbody>\n";
        for (const auto& archive : FStatus.Archives) {
            if (archive) Archive(*archive);
        }
        FOut += "</tbody></table></div>\n</section>\n";
    }

    void Waiting() {
        FOut += "<section id=\"waiting\">\n<h2>Righe in attesa di una nuova consegna</h2>\n";
        // Becomes true at the first archive with waiting rows. Counting the archives would not do,
        // as they may all have nothing waiting.
        bool any = false;
        for (const auto& archive : FStatus.Archives) {
            if (!archive || archive->Waiting.empty()) continue;
            any = true;
            FOut += "<h3>" + Html(archive->Name) + "</h3>\n<ul>\n";
            for (const TWaitingRow& row : archive->Waiting) {
                // A row may be due already and yet not taken up, for instance while a run keeps
                // the worker busy; it then reads "di nuovo ora" instead of a wait of 0 ms. A row
                // due in 90 s reads "tra 1 min 30 s".
                const std::string when = row.Due > FNow ? "di nuovo alle " + At(row.Due) + " (tra " + Span(row.Due - FNow) + ")"
                                                        : std::string("di nuovo ora");
                // The count is signed while Plural takes an unsigned one; without the floor at 0 a
                // negative value would turn into a huge number.
                FOut += "<li>riga " + std::to_string(row.Id) + " dell'utente " + std::to_string(row.Utente) + ": " + when +
                        ", dopo " + Plural(static_cast<uint64_t>(std::max(row.Runs, 0)), "pubblicazione", "pubblicazioni") +
                        "</li>\n";
            }
            FOut += "</ul>\n";
        }
        // The heading is written in any case, so an empty section needs this line to show that
        // nothing is waiting.
        if (!any) FOut += "<p class=\"muted\">Nessuna</p>\n";
        FOut += "</section>\n";
    }
};

}  // namespace

// The page object lives for this one expression. The returned string owns its text, so it does not
// depend on the snapshot afterwards.
std::string StatusPage(const TServiceStatus& AStatus, TSteadyTime ANow) { return TPage(AStatus, ANow).Build(); }

}  // namespace sarvonite
