/*
 * Checks how a service snapshot becomes the answers of four HTTP paths: the Italian page, the
 * JSON, the Prometheus metrics and the plain health line. The helpers call the renderers at the
 * fixed moment Now and turn the output back into something comparable: parsed JSON, the page's
 * bare text, the metrics' lines. Snapshots come from TSnapshot and are altered case by case.
 * Rendered times follow the machine's zone, so the tests compare instants or take the expected
 * text from the JSON of the same snapshot; one test sets the zone itself. The metrics are checked
 * by a small grammar here and by promtool where it is installed.
 */
#include "status/StatusPages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "platform/Text.h"  // SameText
#include "status/Snapshots.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Now;
using test::NowWall;
using test::TSnapshot;
using ::testing::HasSubstr;
using ::testing::Not;

// Goes through the routing with a snapshot present. The tests for a service without a snapshot
// call StatusResponse themselves with a null pointer.
THttpResponse Get(const std::string& APath, TSnapshot& ASnapshot, TSteadyTime ANow = Now) {
    return StatusResponse(APath, &ASnapshot.Status(), ANow);
}

std::string Header(const THttpResponse& AResponse, const std::string& AName) {
    for (const auto& [name, value] : AResponse.Headers) {
        // HTTP header names do not depend on case, so the comparison does not insist on one
        // spelling.
        if (SameText(name, AName)) return value;
    }
    // A missing header and an empty one look alike here; the tests compare with non-empty values,
    // so a missing one still fails them.
    return "";
}

// Parsing throws on malformed JSON, so a test that uses this also proves the answer is well
// formed.
json JsonOf(TSnapshot& ASnapshot, TSteadyTime ANow = Now) { return json::parse(StatusJson(ASnapshot.Status(), ANow)); }

// An ISO 8601 time with its offset, as the instant it names.
TWallTime FromIso(const std::string& AText) {
    int y, mo, d, h, mi, s, oh, om;
    char sign;
    // Nine conversions must succeed, the offset's sign among them; a time ending in "Z" would stop
    // at eight and fail. It is an EXPECT because ASSERT can only be used in a function returning
    // void.
    EXPECT_EQ(std::sscanf(AText.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om), 9)
        << AText;
    // The digits are first taken as if they were UTC, then the offset moves them:
    // "2026-12-18T09:15:02+01:00" gives 09:15:02, less one hour, 08:15:02 UTC.
    const auto local = std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours(h) +
                       std::chrono::minutes(mi) + std::chrono::seconds(s);
    const auto offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    // A zone east of Greenwich is ahead of UTC, so a plus sign is subtracted and a minus sign
    // added.
    return TWallTime(sign == '-' ? local + offset : local - offset);
}

// How the page shows a time that the JSON gives as ISO 8601: "2026-12-18 09:15:02", or its
// time of day alone.
std::string ShownAs(const json& AIso) { return AIso.get<std::string>().substr(0, 10) + " " + AIso.get<std::string>().substr(11, 8); }
// In "2026-12-18T09:15:02+01:00" the date takes the characters 0 to 9, the T is at 10 and the time
// fills 11 to 18.
std::string TimeOfDay(const json& AIso) { return AIso.get<std::string>().substr(11, 8); }

// The page as a person reads it: without its tags, entities decoded, blanks folded.
std::string Text(const std::string& AHtml) {
    // Tags are stripped before entities are decoded. The other way round, an escaped "&lt;b&gt;"
    // would turn into a tag and vanish from the text.
    std::string text;
    bool inTag = false;
    for (const char c : AHtml) {
        // Nothing takes a tag's place, so "4 (Delta)<br>5 (Delta Due)" reads "4 (Delta)5 (Delta
        // Due)"; expected texts must not count on a blank there. What stands between a pair of
        // tags stays, a style sheet's rules included.
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) text += c;
    }
    // The ampersand comes last: decoded first, "&amp;lt;" would become "&lt;" and then "<", though
    // a reader sees "&lt;".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::strlen(entity), character);
    }
    std::string folded;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        // Drops leading blanks and the second and later ones of a row, so "a \n b" becomes "a b".
        // One blank may remain at the end.
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded += blank ? ' ' : c;
    }
    return folded;
}

// The route most page tests take: render, then read as a person would. Tests about escaping look
// at the raw page instead.
std::string PageText(TSnapshot& ASnapshot, TSteadyTime ANow = Now) { return Text(StatusPage(ASnapshot.Status(), ANow)); }

std::vector<std::string> Lines(const std::string& AText) {
    std::vector<std::string> lines;
    std::istringstream in(AText);
    // A final newline yields no extra empty line, but an empty line in the middle is kept, and the
    // format check below then rejects it.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the text exposition format demands of a whole answer, checked without promtool: each
// family's HELP and TYPE once, before its samples; samples only of the family declared last
// (a histogram's _bucket, _sum and _count), each series once; counters named _total.
void ExpectWellFormedMetrics(const std::string& AText) {
    // Must end the check here: back() on an empty string is undefined. As an ASSERT it needs this
    // function to return void.
    ASSERT_FALSE(AText.empty());
    EXPECT_EQ(AText.back(), '\n');
    // The help text must begin with something other than a blank, so a HELP line without words is
    // refused.
    const std::regex help(R"(# HELP ([a-z_]+) \S.*)");
    const std::regex type(R"(# TYPE ([a-z_]+) (counter|gauge|histogram))");
    // The groups are the name, the labels with their braces, and the value. Inside quotes a
    // backslash may only start \\, \" or \n, so a raw quote or a lone backslash in an archive name
    // fails the match. Nothing may follow the value, so a timestamp is refused too.
    const std::regex sample(R"re(([a-z_]+)(\{[a-z_]+="(?:[^"\\\n]|\\[\\"n])*"(?:,[a-z_]+="(?:[^"\\\n]|\\[\\"n])*")*\})? (\S+))re");
    std::set<std::string> declared, series;
    std::string family, familyType;
    for (const std::string& line : Lines(AText)) {
        std::smatch match;
        if (std::regex_match(line, match, help)) {
            // Becomes the current family: the TYPE and samples that follow are held against it
            // until the next HELP.
            family = match[1];
            // insert reports false for a name already seen, which also catches a family whose
            // samples are split into two blocks.
            EXPECT_TRUE(declared.insert(family).second) << "declared twice: " << line;
        } else if (std::regex_match(line, match, type)) {
            EXPECT_EQ(match[1], family) << "TYPE without its HELP: " << line;
            familyType = match[2];
            if (familyType == "counter") {
                EXPECT_THAT(family, ::testing::EndsWith("_total"));
            }
        } else if (std::regex_match(line, match, sample)) {
            const std::string name = match[1];
            // For the histogram sarvonite_run_duration_seconds the sample names end in _bucket,
            // _sum or _count; for a counter or gauge the name must be the family's own.
            const bool ofFamily = name == family || (familyType == "histogram" && (name == family + "_bucket" ||
                                                                                  name == family + "_sum" ||
                                                                                  name == family + "_count"));
            EXPECT_TRUE(ofFamily) << "a sample outside its family " << family << ": " << line;
            // A series is its name with its labels, so the buckets of one histogram differ by
            // "le", while two archives of one name would collide unless merged.
            EXPECT_TRUE(series.insert(name + std::string(match[2])).second) << "a series twice: " << line;
            const std::string number = match[3];
            char* end = nullptr;
            // The whole value must be consumed: for "12x" the end pointer stops at the x and the
            // check fails.
            std::strtod(number.c_str(), &end);
            EXPECT_TRUE(number == "+Inf" || number == "-Inf" || number == "NaN" || *end == '\0') << line;
        } else {
            ADD_FAILURE() << "not a line of the format: " << line;
        }
    }
}

#ifndef _WIN32
// promtool's verdict on an answer: its exit status and what it said.
std::pair<int, std::string> Promtool(const std::string& AMetrics) {
    test::TempDir dir;
    test::WriteFile(dir / "metrics.txt", AMetrics);
    std::string said;
    // Its standard error is joined to its output, so complaints land in the text returned,
    // whichever stream they come on.
    FILE* pipe = popen(("promtool check metrics < " + test::ShellQuote(dir / "metrics.txt") + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    char buffer[256];
    // Reads to the end before closing, so promtool is not cut off while still writing.
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, read);
    // pclose gives a wait status, not the bare exit code: an exit code of 1 arrives as 256.
    // Comparing it with 0 is still right.
    return {pclose(pipe), said};
}
#endif

// A skip in here leaves just this function, not the test that called it; a caller with more to do
// must look at IsSkipped itself.
void ExpectPromtoolAccepts(const std::string& AMetrics) {
#ifdef _WIN32
    (void)AMetrics;
    GTEST_SKIP() << "promtool is a Linux program: the Linux build checks the metrics with it";
#else
    // The shell answers whether the program is on the path; without this a missing promtool would
    // look like rejected metrics.
    if (std::system("command -v promtool > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no promtool here (Debian's prometheus package has it): the metrics are checked without it";
    }
    const auto [status, said] = Promtool(AMetrics);
    EXPECT_EQ(status, 0) << said << "\n" << AMetrics;
    // Silence is required as well as success, so a mere remark about naming or help texts fails
    // the test.
    EXPECT_EQ(said, "") << AMetrics;
#endif
}

// The snapshots that the metrics tests check: the scene, a service just loading, hostile names.
std::vector<std::pair<std::string, TSnapshot>> MetricsSnapshots() {
    std::vector<std::pair<std::string, TSnapshot>> snapshots;
    snapshots.emplace_back("scene", TSnapshot::Scene());
    // Starts from the healthy default and takes away what a loading service lacks: its last pass
    // and its server groups. It has no archives either.
    TSnapshot loading;
    loading->State = TServiceState::Loading;
    loading->LastPassEnd.reset();
    loading.WithoutServers();
    snapshots.emplace_back("loading", loading);
    TSnapshot hostile;
    // Backslash, quote and line break are the three characters a label value must escape; a raw
    // line break would split the sample in two.
    hostile.Archive("C:\\Foto\\\"archivio\"\nsecondo.fdb").Pending = 1;
    hostile.Archive("bad \xff\xfe utf-8").Pending = 2;
    // A name that looks like labels, a value and a comment: unless it stays inside its quotes, the
    // line reads as something else.
    hostile.Archive("{le=\"x\"} 1 # HELP").Pending = 3;
    // The version is a label value too, in sarvonite_info, so it gets the same three characters.
    hostile->Version = "1.0\"\\\n";
    snapshots.emplace_back("hostile", hostile);
    return snapshots;
}

// --- routes ---

TEST(StatusResponse, AnswersItsFourPathsWithTheirTypes) {
    // The scene has a failing and a closed archive and a run under way, yet counts as healthy,
    // which is why /health answers 200 here.
    TSnapshot scene = TSnapshot::Scene();
    const std::pair<const char*, const char*> routes[] = {
        {"/", "text/html; charset=utf-8"},
        {"/status.json", "application/json"},
        {"/metrics", "text/plain; version=0.0.4; charset=utf-8"},
        {"/health", "text/plain; charset=utf-8"},
    };
    for (const auto& [path, type] : routes) {
        const THttpResponse response = Get(path, scene);
        EXPECT_EQ(response.Status, 200) << path;
        EXPECT_EQ(response.ContentType, type) << path;
        EXPECT_FALSE(response.Body.empty()) << path;
        // Asked of each of the four answers, since they describe a moment and a stored copy would
        // soon be out of date.
        EXPECT_EQ(Header(response, "Cache-Control"), "no-store") << path;
    }
    EXPECT_EQ(Get("/health", scene).Body, "ok\n");
    // The page may use its inline style and nothing else: no script, no outside resource, no
    // framing by another page.
    EXPECT_EQ(Header(Get("/", scene), "Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
}

TEST(StatusResponse, AnyOtherPathIsNotFound) {
    TSnapshot scene = TSnapshot::Scene();
    // Paths are matched exactly: case, a trailing slash, dot segments and percent codes are
    // neither folded nor decoded, so "/%2Fhealth" is unknown. The literal "/st\xff\xfe" "atus" is
    // in two pieces because a hex escape takes all the hex digits after it, and the "a" would join
    // it.
    const char* const paths[] = {
        "",           "/index.html",          "/status.json/", "//",          "/STATUS.JSON", "/Metrics",
        "/health/",   "/../status.json",      "/./health",     "/%2e%2e/",    "/%2Fhealth",   "/metrics%00",
        "/health\n",  "/st\xff\xfe" "atus",   "/status.jso",   "status.json", "/favicon.ico", "/metrics/../health",
    };
    for (const std::string path : paths) {
        // With and without a snapshot: an unknown path is 404 even while the service is starting,
        // when the known ones answer 503.
        const TServiceStatus* const statuses[] = {&scene.Status(), nullptr};
        for (const TServiceStatus* status : statuses) {
            const THttpResponse response = StatusResponse(path, status, Now);
            EXPECT_EQ(response.Status, 404) << path;
            EXPECT_EQ(response.Body, "non trovato\n") << path;
            EXPECT_EQ(response.ContentType, "text/plain; charset=utf-8") << path;
        }
    }
}

TEST(StatusResponse, BeforeTheFirstSnapshotEveryPathSaysTheServiceIsStarting) {
    for (const char* path : {"/", "/status.json", "/metrics", "/health"}) {
        const THttpResponse response = StatusResponse(path, nullptr, Now);
        EXPECT_EQ(response.Status, 503) << path;
        EXPECT_THAT(response.Body, HasSubstr("servizio in avvio")) << path;
    }
    // The body is compared whole here, final newline included; the page wraps the same words in
    // its own markup.
    EXPECT_EQ(StatusResponse("/health", nullptr, Now).Body, "servizio in avvio\n");
    // The page comes back by itself once the service is up.
    const THttpResponse page = StatusResponse("/", nullptr, Now);
    EXPECT_EQ(page.ContentType, "text/html; charset=utf-8");
    // The refresh makes the browser ask again after five seconds, so a person waiting need not
    // reload.
    EXPECT_THAT(page.Body, HasSubstr("<meta http-equiv=\"refresh\" content=\"5\">"));
    EXPECT_THAT(Header(page, "Content-Security-Policy"), HasSubstr("default-src 'none'"));
}

// --- health ---

struct THealthCase {
    // Printed with a failure, to tell which row of the table it came from.
    const char* What;
    // Applied to a fresh healthy snapshot, so a case states just what differs from health.
    std::function<void(TSnapshot&)> Make;
    std::string Reason;  // empty: healthy
    TSteadyTime At = Now;
};

TEST(StatusHealth, JudgesInItsOrderAndAtItsBoundaries) {
    // Moves the first group's pass end and leaves the service's own LastPassEnd a second old: the
    // verdict must come from the groups, not from the overall time.
    const auto stale = [](TSnapshot& AThis, std::chrono::milliseconds AAge) {
        AThis->Servers[0].LastPassEnd = Now - AAge;
    };
    // The cases follow the order of judgement: service state, user database, tool, a late run,
    // then the server groups. Several set a second trouble as well, to show which one is named.
    const THealthCase cases[] = {
        {"publishing, polled a second ago", [](TSnapshot&) {}, ""},
        {"loading", [](TSnapshot& s) { s->State = TServiceState::Loading; }, "servizio in avvio"},
        {"stopping", [](TSnapshot& s) { s->State = TServiceState::Stopping; }, "servizio in arresto"},
        {"ended, before every other reason",
         [](TSnapshot& s) {
             // Three troubles at once; the end of the service is the one reported, with its reason
             // appended.
             s->State = TServiceState::Ended;
             s->EndReason = "Utente 3: archivio rimosso";
             s->DirectoryReached = false;
             s->ToolFailure = "non trovato";
         },
         "pubblicazione terminata: Utente 3: archivio rimosso"},
        {"user database never reached, its failure on one line, before the tool",
         [](TSnapshot& s) {
             // The line break in the failure becomes one blank, which keeps the health answer on a
             // single line.
             s->DirectoryReached = false;
             s->DirectoryFailure = "Fallita connessione USER.FDB\r\nconnection refused";
             s->ToolFailure = "non trovato";
         },
         "database utenti mai raggiunto: Fallita connessione USER.FDB connection refused"},
        {"user database reached once, failing now", [](TSnapshot& s) { s->DirectoryFailure = "connection refused"; }, ""},
        {"tool not startable", [](TSnapshot& s) { s->ToolFailure = "File non trovato"; },
         "strumento non avviabile: File non trovato"},
        {"local archives polled 30 s ago: within the limit", [&](TSnapshot& s) { stale(s, 30000ms); }, ""},
        {"local archives polled 30.001 s ago", [&](TSnapshot& s) { stale(s, 30001ms); },
         "archivi locali non interrogati da 30 s"},
        {"a server's archives", [&](TSnapshot& s) {
             // 45,999 ms is reported as 45 s: ages are cut to whole seconds, not rounded. The name
             // turns "archivi locali" into "archivi del server db1".
             s->Servers[0].Server = "db1";
             stale(s, 45999ms);
         },
         "archivi del server db1 non interrogati da 45 s"},
        {"a long pause and pass widen the limit: just within",
         [&](TSnapshot& s) {
             // With a pause of 10 s and a last pass of 2 s the limit is 42 s, and exactly 42,000
             // ms is still within it. With the default 500 ms and 20 ms it is 30 s.
             s->Pause = 10s;
             s->Servers[0].LastPass = 2s;
             stale(s, 42000ms);
         },
         ""},
        {"a long pause and pass widen the limit: just past",
         [&](TSnapshot& s) {
             // One millisecond past the widened limit is enough, although the text still says 42
             // s.
             s->Pause = 10s;
             s->Servers[0].LastPass = 2s;
             stale(s, 42001ms);
         },
         "archivi locali non interrogati da 42 s"},
        {"each server by its own limit: a long pass widens only its own",
         [&](TSnapshot& s) {
             // At 41 s the local group is excused by its own pass of 40 s. db2, with a pass of 20
             // ms, keeps the limit of 30 s and is late at 31 s.
             stale(s, 41s);
             s->Servers[0].LastPass = 40s;
             s.Server("db2", Now - 31s);
         },
         "archivi del server db2 non interrogati da 31 s"},
        {"a server none of whose archives is polled is not judged",
         [&](TSnapshot& s) {
             stale(s, 1h);
             s->Servers[0].AnyPolled = false;
         },
         ""},
        {"a pass under way counts from its start",
         [&](TSnapshot& s) {
             // The last pass ended 32 s ago, yet 31 s is reported: once a pass is under way, its
             // start is what counts.
             stale(s, 32s);
             s->Servers[0].PassSince = Now - 31s;
         },
         "archivi locali non interrogati da 31 s"},
        {"a pass just begun after a long wait",
         [&](TSnapshot& s) {
             // The hour without a pass is forgiven because a new pass began a second ago.
             stale(s, 1h);
             s->Servers[0].PassSince = Now - 1s;
         },
         ""},
        {"a run that ended lately explains the wait",
         [&](TSnapshot& s) {
             // Waiting is counted from the later of the group's last pass and the last run's end:
             // ten minutes against 29 s gives 29 s, within the limit.
             stale(s, 10min);
             s->LastRunEnd = Now - 29s;
         },
         ""},
        {"a run that ended long ago does not",
         [&](TSnapshot& s) {
             // The same rule at 31 s: late, and the text names 31 s rather than the ten minutes
             // since the pass.
             stale(s, 10min);
             s->LastRunEnd = Now - 31s;
         },
         "archivi locali non interrogati da 31 s"},
        {"a server group just begun, no pass yet",
         [](TSnapshot& s) {
             // Without a first pass, the group's age counts from when it began: 10 s here, 31 s in
             // the next case.
             s->Servers[0].LastPassEnd.reset();
             s->Servers[0].Since = Now - 10s;
         },
         ""},
        {"a server group begun long ago, no pass yet",
         [](TSnapshot& s) {
             s->Servers[0].LastPassEnd.reset();
             s->Servers[0].Since = Now - 31s;
         },
         "archivi locali non interrogati da 31 s"},
        {"a run within its limit and grace: the servers wait for it",
         [&](TSnapshot& s) {
             // The limit of 600 s plus the grace of 10 s makes 610,000 ms, still allowed. While
             // the run is allowed, groups stale for an hour are not held against the service.
             stale(s, 1h);
             s.Run(4, 42, "/srv/foto/delta.fdb", Now - 610000ms);
         },
         ""},
        {"a run past its limit and grace",
         [&](TSnapshot& s) { s.Run(4, 42, "/srv/foto/delta.fdb", Now - 610001ms); },
         "pubblicazione della riga 42 dell'utente 4 in corso da 610 s, oltre il Tempo Massimo Pubblicazione"},
        {"a run without a limit is never late",
         [&](TSnapshot& s) {
             // A run limit of zero means no limit, so even ten hours are accepted, for the run and
             // for the groups waiting on it.
             stale(s, 10h);
             s->RunLimit = 0s;
             s.Run(4, 42, "/srv/foto/delta.fdb", Now - 10h);
         },
         ""},
        {"failing and closed archives alone",
         [](TSnapshot& s) {
             // Takes the scene with its failing and closed archives but without its run, so that a
             // run under way cannot be what excuses them.
             TSnapshot scene = TSnapshot::Scene();
             scene->Run.reset();
             s = scene;
         },
         ""},
    };
    for (const THealthCase& c : cases) {
        // A new snapshot for each case, so one case's changes cannot reach the next.
        TSnapshot snapshot;
        c.Make(snapshot);
        // The verdict is checked three ways, by the function, the HTTP answer and the JSON,
        // because they must agree for the same snapshot and moment.
        const THealth health = HealthOf(snapshot.Status(), c.At);
        EXPECT_EQ(health.Ok, c.Reason.empty()) << c.What;
        EXPECT_EQ(health.Reason, c.Reason) << c.What;
        const THttpResponse response = Get("/health", snapshot, c.At);
        // A monitor may look at the status code alone, so the code must follow the verdict as the
        // body does.
        EXPECT_EQ(response.Status, c.Reason.empty() ? 200 : 503) << c.What;
        EXPECT_EQ(response.Body, (c.Reason.empty() ? "ok" : c.Reason) + "\n") << c.What;
        const json status = JsonOf(snapshot, c.At);
        EXPECT_EQ(status["health"]["ok"], c.Reason.empty()) << c.What;
    }
}

// --- JSON ---

TEST(StatusJson, GivesTheSnapshotFieldByField) {
    TSnapshot scene = TSnapshot::Scene();
    const json status = JsonOf(scene);
    // Carries a steady time over to the wall clock by its distance from Now: Now - 2h becomes
    // 06:15:02 UTC.
    const auto wall = [](TSteadyTime ATime) { return NowWall - (Now - ATime); };
    // An ASSERT in here leaves the lambda, not the test: a null value is reported once and the
    // remaining fields are still checked.
    const auto at = [&](const json& AValue, TSteadyTime ATime, const char* AWhat) {
        ASSERT_TRUE(AValue.is_string()) << AWhat;
        // Whole seconds and a numeric offset are demanded; neither fractions nor "Z" would match.
        EXPECT_TRUE(std::regex_match(AValue.get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
            << AWhat << ": " << AValue;
        // The JSON cuts fractions downwards: a pass that ended 300 ms before 08:15:02 is written
        // as second 01, while last_pass_age_seconds keeps the 0.3.
        EXPECT_EQ(FromIso(AValue), std::chrono::floor<std::chrono::seconds>(wall(ATime))) << AWhat << ": " << AValue;
    };

    EXPECT_EQ(status["version"], "1.0.0");
    at(status["generated_at"], Now, "generated_at");
    at(status["taken_at"], Now, "taken_at");
    at(status["started_at"], Now - 2h, "started_at");
    EXPECT_EQ(status["uptime_seconds"], 7200.0);
    EXPECT_EQ(status["state"], "publishing");
    EXPECT_TRUE(status["end_reason"].is_null());
    EXPECT_EQ(status["health"], json::parse(R"({"ok": true, "reason": null})"));
    EXPECT_EQ(status["roster"]["reached"], true);
    EXPECT_TRUE(status["roster"]["failure"].is_null());
    at(status["roster"]["read_at"], Now - 40s, "roster read_at");
    EXPECT_EQ(status["roster"]["read_age_seconds"], 40.0);
    EXPECT_EQ(status["roster"]["readings"], 10);
    EXPECT_EQ(status["roster"]["failed_readings"], 1);
    EXPECT_EQ(status["users_left_out"], json::array({"Utente 9 escluso: archivio /srv/foto/eta.fdb non trovato"}));
    EXPECT_EQ(status["archives_opening"], json::array({"/srv/foto/zeta.fdb"}));
    EXPECT_TRUE(status["tool_failure"].is_null());
    EXPECT_EQ(status["pause_seconds"], 0.5);
    EXPECT_EQ(status["run_limit_seconds"], 600.0);
    EXPECT_EQ(status["end_grace_seconds"], 10.0);
    EXPECT_EQ(status["reconnects"], 2);
    at(status["last_pass_ended_at"], Now - 300ms, "last_pass_ended_at");
    // Compared as an exact number, so the age must be written as 0.3 and not as a neighbouring
    // value such as 0.30000000000000004.
    EXPECT_EQ(status["last_pass_age_seconds"], 0.3);
    EXPECT_EQ(status["last_pass_duration_seconds"], 0.012);
    at(status["last_run_ended_at"], Now - 20s, "last_run_ended_at");
    EXPECT_EQ(status["last_run_ended_age_seconds"], 20.0);
    EXPECT_EQ(status["runs"], json::parse(R"({"success": 15, "failure": 1, "timeout": 1, "not_started": 0})"));

    const json& run = status["run_under_way"];
    EXPECT_EQ(run["user"], 4);
    EXPECT_EQ(run["row"], 42);
    EXPECT_EQ(run["archive"], "/srv/foto/delta.fdb");
    at(run["since"], Now - 12s, "run since");
    EXPECT_EQ(run["elapsed_seconds"], 12.0);

    ASSERT_EQ(status["servers"].size(), 3u);
    // Groups are listed in the order they were added: the local one, db1, db2.
    const json& db1 = status["servers"][1];
    EXPECT_EQ(db1["server"], "db1");
    EXPECT_EQ(db1["any_polled"], true);
    at(db1["since"], Now - 2h, "server since");
    at(db1["last_pass_ended_at"], Now - 400ms, "server last pass");
    EXPECT_EQ(db1["last_pass_age_seconds"], 0.4);
    EXPECT_EQ(db1["last_pass_duration_seconds"], 0.02);
    // No pass is under way in the scene, so its start and its length are null rather than zero.
    EXPECT_TRUE(db1["pass_started_at"].is_null());
    EXPECT_TRUE(db1["pass_elapsed_seconds"].is_null());

    const json& archives = status["archives"];
    ASSERT_EQ(archives.size(), 4u);
    // Archives too come in the order they were added, so 0 to 3 are alfa, beta, gamma and delta.
    const json& alfa = archives[0];
    EXPECT_EQ(alfa["name"], "/srv/foto/alfa.fdb");
    EXPECT_EQ(alfa["server"], "");
    EXPECT_EQ(alfa["users"], json::parse(R"([{"code": 3, "company": "Ditta Alfa"}])"));
    EXPECT_EQ(alfa["state"], "polling");
    // The keys must hold null for a polling archive without pending rows; zero would read as a
    // failure that began just now.
    for (const char* none : {"failing_since", "failing_seconds", "reason", "next_attempt_at", "next_attempt_in_seconds",
                             "oldest_pending_since", "oldest_pending_age_seconds"}) {
        EXPECT_TRUE(alfa[none].is_null()) << none;
    }
    // A count is known even when it is zero, so unlike the times it is a number and not null.
    EXPECT_EQ(alfa["pending_rows"], 0);
    EXPECT_EQ(alfa["runs_done"], 5);
    EXPECT_EQ(alfa["runs_failed"], 0);
    EXPECT_EQ(alfa["last_run"]["outcome"], "success");
    EXPECT_EQ(alfa["last_run"]["exit_code"], 0);
    EXPECT_EQ(alfa["last_run"]["duration_seconds"], 3.2);
    EXPECT_EQ(alfa["waiting"], json::array());

    const json& beta = archives[1];
    EXPECT_EQ(beta["server"], "db1");
    EXPECT_EQ(beta["state"], "failing");
    at(beta["failing_since"], Now - 5min, "failing since");
    EXPECT_EQ(beta["failing_seconds"], 300.0);
    EXPECT_EQ(beta["reason"], "connection lost");
    // A failing archive has no next attempt set; the closed one below has, 25 s ahead.
    EXPECT_TRUE(beta["next_attempt_at"].is_null());
    EXPECT_TRUE(beta["last_run"].is_null());

    const json& gamma = archives[2];
    EXPECT_EQ(gamma["state"], "closed");
    EXPECT_EQ(gamma["failing_seconds"], 600.0);
    EXPECT_EQ(gamma["reason"], "unavailable database");
    at(gamma["next_attempt_at"], Now + 25s, "next attempt");
    EXPECT_EQ(gamma["next_attempt_in_seconds"], 25.0);
    // A user without a company name keeps an empty string, not null.
    EXPECT_EQ(gamma["users"], json::parse(R"([{"code": 8, "company": ""}])"));
    EXPECT_EQ(gamma["last_run"]["outcome"], "timeout");
    EXPECT_TRUE(gamma["last_run"]["exit_code"].is_null());  // no exit status of its own

    const json& delta = archives[3];
    EXPECT_EQ(delta["users"], json::parse(R"([{"code": 4, "company": "Delta"}, {"code": 5, "company": "Delta Due"}])"));
    EXPECT_EQ(delta["pending_rows"], 3);
    at(delta["oldest_pending_since"], Now - 125s, "oldest pending");
    EXPECT_EQ(delta["oldest_pending_age_seconds"], 125.0);
    EXPECT_EQ(delta["runs_done"], 10);
    EXPECT_EQ(delta["runs_failed"], 2);
    const json& last = delta["last_run"];
    EXPECT_EQ(last["user"], 4);
    EXPECT_EQ(last["row"], 41);
    EXPECT_EQ(last["outcome"], "failure");
    EXPECT_EQ(last["exit_code"], 2);
    EXPECT_EQ(last["duration_seconds"], 0.85);
    at(last["ended_at"], Now - 20s, "last run ended");
    EXPECT_EQ(last["ended_age_seconds"], 20.0);
    ASSERT_EQ(delta["waiting"].size(), 1u);
    const json& waiting = delta["waiting"][0];
    EXPECT_EQ(waiting["user"], 4);
    EXPECT_EQ(waiting["row"], 39);
    EXPECT_EQ(waiting["runs"], 2);
    at(waiting["due_at"], Now + 298s, "due");
    // Times ahead count forward as positive numbers: due in 298 s, where the "age" fields count
    // backwards from now.
    EXPECT_EQ(waiting["due_in_seconds"], 298.0);
}

TEST(StatusJson, SaysWhatIsNotYetThereAsNull) {
    TSnapshot snapshot;
    snapshot->State = TServiceState::Ended;
    snapshot->EndReason = "nessun utente abilitato";
    snapshot->LastPassEnd.reset();
    snapshot->RosterReadAt.reset();
    // Zero stands for "no limit" in the snapshot, and the JSON says so with null.
    snapshot->RunLimit = 0s;
    snapshot->DirectoryFailure = "connection refused";
    snapshot->ToolFailure = "File non trovato";
    snapshot->Servers[0].LastPassEnd.reset();
    // A first pass under way for 1.5 s with none finished: the end of the last pass is null while
    // the elapsed time has a value.
    snapshot->Servers[0].PassSince = Now - 1500ms;
    const json status = JsonOf(snapshot);
    EXPECT_EQ(status["state"], "ended");
    EXPECT_EQ(status["end_reason"], "nessun utente abilitato");
    // The tool's failure is set as well, but the end of the service goes before it.
    EXPECT_EQ(status["health"]["reason"], "pubblicazione terminata: nessun utente abilitato");
    EXPECT_EQ(status["roster"]["failure"], "connection refused");
    EXPECT_EQ(status["tool_failure"], "File non trovato");
    for (const char* none : {"last_pass_ended_at", "last_pass_age_seconds", "last_pass_duration_seconds",
                             "last_run_ended_at", "last_run_ended_age_seconds", "run_under_way", "run_limit_seconds"}) {
        // The pass duration must be null although the snapshot still holds LastPass = 20 ms:
        // without a finished pass that figure means nothing. The run limit is null because it is
        // zero.
        EXPECT_TRUE(status[none].is_null()) << none;
    }
    EXPECT_TRUE(status["roster"]["read_at"].is_null());
    EXPECT_TRUE(status["servers"][0]["last_pass_ended_at"].is_null());
    EXPECT_EQ(status["servers"][0]["pass_elapsed_seconds"], 1.5);
    // No archives give an empty list, not null, so a reader can loop over it without a test.
    EXPECT_EQ(status["archives"], json::array());
}

// Whatever the local zone, each time names the right instant, its offset included.
TEST(StatusJson, LocalTimesWithTheirOffsetNameTheInstant) {
    // The March and October times lie around Europe's clock changes at 01:00 UTC. In Italy both
    // October times read 02:30, one at +02:00 and the other at +01:00, so the offset alone tells
    // them apart.
    const TWallTime instants[] = {
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 29} + 0h + 59min + 59s,  // around a change of time
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 29} + 1h,
        std::chrono::sys_days{std::chrono::year{2026} / 7 / 1} + 23h + 30min,
        std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 0h + 30min,
        std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 1h + 30min,
        std::chrono::sys_days{std::chrono::year{2027} / 1 / 1} + 0h,
    };
    for (const TWallTime instant : instants) {
        TSnapshot snapshot;
        // The quarter of a second must be cut off; the comparison below is with the whole second.
        snapshot->TakenWall = instant + 250ms;
        const json status = JsonOf(snapshot);
        EXPECT_EQ(FromIso(status["taken_at"]), instant) << status["taken_at"];
        // Two hours earlier may lie across the change of time, so the start needs the offset of
        // its own instant: in Italy +01:00 for a start before 01:00 UTC on 29 March, though
        // taken_at may already have +02:00.
        EXPECT_EQ(FromIso(status["started_at"]), instant - 2h) << status["started_at"];
    }
}

#ifndef _WIN32
// On Linux the zone can be chosen for one test: Italy's, winter and summer.
TEST(StatusJson, TimesInItalyCarryTheirOffset) {
    // localtime_r reads TZ again only at tzset: once the zone is set, and once it is restored.
    struct ZoneRead {
        // Declared before the variable below and so destroyed after it: by then the old TZ is
        // back, and this makes the C library read it.
        ~ZoneRead() { tzset(); }
    } restored;
    // The rule is spelled out, so no zone database is needed: one hour ahead of UTC, two from the
    // last Sunday of March to the last Sunday of October.
    test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    TSnapshot winter;
    // 08:15:02 UTC plus one hour in winter.
    EXPECT_EQ(JsonOf(winter)["taken_at"], "2026-12-18T09:15:02+01:00");
    EXPECT_THAT(PageText(winter), HasSubstr("stato al 2026-12-18 09:15:02"));
    TSnapshot summer;
    // 22:05 UTC plus two hours is 00:05 on the next day, so the date has to move along with the
    // hour.
    summer->TakenWall = std::chrono::sys_days{std::chrono::year{2026} / 7 / 1} + 22h + 5min;
    EXPECT_EQ(JsonOf(summer)["taken_at"], "2026-07-02T00:05:00+02:00");
}
#endif

TEST(StatusAnswers, TextThatIsNotUtf8NeitherThrowsNorSpoilsThem) {
    TSnapshot snapshot = TSnapshot::Scene();
    // C3 announces a second byte, but "(" cannot be one: C3 alone is replaced and the bracket
    // kept. FF and the lone E8 are not valid where they stand either.
    TArchiveStatus& odd = snapshot.Archive("archivio \xC3\x28 \xFF.fdb", 11, "Caff\xE8 Sport");
    odd.State = TArchiveState::Failing;
    // The first two bytes of a three-byte character, cut off by the end of the text.
    odd.Reason = "truncated \xE2\x82";
    snapshot->LeftOut.push_back("Utente 12 escluso: \xC0\xAF");
    // A surrogate written as three bytes, which UTF-8 forbids. Each byte is replaced separately,
    // so the health line below has three replacement characters.
    snapshot->ToolFailure = "\xED\xA0\x80 surrogate";
    snapshot->Run->Archive = "\xF5 out of range";

    std::string text;
    ASSERT_NO_THROW(text = StatusJson(snapshot.Status(), Now));
    json status;
    ASSERT_NO_THROW(status = json::parse(text));  // the parser refuses what is not UTF-8
    // Index 4 is the odd archive, after the scene's four. EF BF BD is the replacement character
    // U+FFFD in UTF-8.
    EXPECT_EQ(status["archives"][4]["name"], "archivio \xEF\xBF\xBD( \xEF\xBF\xBD.fdb");
    EXPECT_EQ(status["archives"][4]["users"][0]["company"], "Caff\xEF\xBF\xBD Sport");

    // nlohmann's writer refuses what is not UTF-8, surrogates and overlong forms included.
    for (const std::string& answer : {StatusPage(snapshot.Status(), Now), StatusMetrics(snapshot.Status(), Now),
                                      Get("/health", snapshot).Body}) {
        // The writer serves just as a UTF-8 checker here; its result is thrown away.
        EXPECT_NO_THROW(json(answer).dump()) << answer;
    }
    EXPECT_THAT(StatusPage(snapshot.Status(), Now), HasSubstr("archivio \xEF\xBF\xBD( \xEF\xBF\xBD.fdb"));
    // The scene's run is within its limit and the database was reached, so the tool's failure is
    // the one reported, with its bytes replaced.
    EXPECT_EQ(Get("/health", snapshot).Body, "strumento non avviabile: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate\n");
}

// --- metrics ---

TEST(StatusMetrics, GivesTheSnapshotsSamples) {
    TSnapshot scene = TSnapshot::Scene();
    const std::string metrics = StatusMetrics(scene.Status(), Now);
    // Whole seconds since 1970, the form Prometheus expects of timestamps. Fractions are cut, so
    // one has to be appended by hand where a sample carries it.
    const auto unix = [](TWallTime ATime) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ATime.time_since_epoch()).count());
    };
    // Buckets are cumulative and include their bound. Of the runs of 0.5 s and 3 s, the first
    // counts from le="0.5" on, le="2.5" still says 1, le="5" says 2, and the sum is 3.5. The last
    // pass ended 300 ms before a whole second, hence the second before it with ".7". alfa and
    // delta are the two polling archives.
    const std::string expected[] = {
        "sarvonite_info{version=\"1.0.0\"} 1",
        "sarvonite_start_time_seconds " + unix(NowWall - 2h),
        "sarvonite_state{state=\"loading\"} 0",
        "sarvonite_state{state=\"publishing\"} 1",
        "sarvonite_state{state=\"stopping\"} 0",
        "sarvonite_state{state=\"ended\"} 0",
        "# TYPE sarvonite_runs_total counter",
        "sarvonite_runs_total{outcome=\"success\"} 15",
        "sarvonite_runs_total{outcome=\"failure\"} 1",
        "sarvonite_runs_total{outcome=\"timeout\"} 1",
        "sarvonite_runs_total{outcome=\"not_started\"} 0",
        "# TYPE sarvonite_run_duration_seconds histogram",
        "sarvonite_run_duration_seconds_bucket{le=\"0.5\"} 1",
        "sarvonite_run_duration_seconds_bucket{le=\"2.5\"} 1",
        "sarvonite_run_duration_seconds_bucket{le=\"5\"} 2",
        "sarvonite_run_duration_seconds_bucket{le=\"3600\"} 2",
        "sarvonite_run_duration_seconds_bucket{le=\"+Inf\"} 2",
        "sarvonite_run_duration_seconds_sum 3.5",
        "sarvonite_run_duration_seconds_count 2",
        "sarvonite_pass_duration_seconds_bucket{le=\"0.01\"} 0",
        "sarvonite_pass_duration_seconds_bucket{le=\"0.025\"} 1",
        "sarvonite_pass_duration_seconds_count 1",
        "sarvonite_run_start_timestamp_seconds " + unix(NowWall - 12s),
        "sarvonite_last_pass_timestamp_seconds " + unix(NowWall - 1s) + ".7",
        "sarvonite_archives{state=\"polling\"} 2",
        "sarvonite_archives{state=\"failing\"} 1",
        "sarvonite_archives{state=\"closed\"} 1",
        "sarvonite_pending_rows{archive=\"/srv/foto/alfa.fdb\"} 0",
        "sarvonite_pending_rows{archive=\"/srv/foto/delta.fdb\"} 3",
        "sarvonite_oldest_pending_age_seconds{archive=\"/srv/foto/alfa.fdb\"} 0",
        "sarvonite_oldest_pending_age_seconds{archive=\"/srv/foto/delta.fdb\"} 125",
        "# TYPE sarvonite_reconnects_total counter",
        "sarvonite_reconnects_total 2",
        "sarvonite_roster_readings_total{result=\"ok\"} 10",
        "sarvonite_roster_readings_total{result=\"failed\"} 1",
    };
    const std::vector<std::string> lines = Lines(metrics);
    // Whole lines are compared, not parts of the text: otherwise a value of 1 would also be found
    // in a line ending in 15.
    for (const std::string& line : expected) EXPECT_THAT(lines, ::testing::Contains(line)) << metrics;
}

TEST(StatusMetrics, LeavesOutTheTimesOfWhatHasNotHappened) {
    TSnapshot loading;
    loading->State = TServiceState::Loading;
    // The default snapshot has a pass end but no run, so this is the one time to take away.
    loading->LastPassEnd.reset();
    const std::string metrics = StatusMetrics(loading.Status(), Now);
    // The name may not occur at all, so the HELP and TYPE lines have to go along with the sample.
    // A zero would claim a pass in 1970.
    EXPECT_THAT(metrics, Not(HasSubstr("sarvonite_last_pass_timestamp_seconds")));
    EXPECT_THAT(metrics, Not(HasSubstr("sarvonite_run_start_timestamp_seconds")));
    // The state's and archives' series are there all the same, at zero.
    const std::vector<std::string> lines = Lines(metrics);
    for (const char* line : {"sarvonite_state{state=\"loading\"} 1", "sarvonite_state{state=\"publishing\"} 0",
                             "sarvonite_archives{state=\"polling\"} 0", "sarvonite_archives{state=\"failing\"} 0",
                             "sarvonite_archives{state=\"closed\"} 0", "sarvonite_run_duration_seconds_bucket{le=\"+Inf\"} 0",
                             "sarvonite_run_duration_seconds_count 0"}) {
        EXPECT_THAT(lines, ::testing::Contains(line)) << metrics;
    }
}

TEST(StatusMetrics, EscapesLabelValuesAndKeepsOneSeriesPerArchiveName) {
    TSnapshot snapshot;
    snapshot.Archive("C:\\Foto\\\"archivio\"\nsecondo.fdb").Pending = 1;
    // Two archives of one name, for different users. Both references stay valid, as the archives
    // live on the heap and do not move when another is added.
    TArchiveStatus& twice = snapshot.Archive("srv:foto");
    twice.Pending = 2;
    twice.OldestPendingSince = Now - 10s;
    TArchiveStatus& again = snapshot.Archive("srv:foto", 4);
    again.Pending = 5;
    again.OldestPendingSince = Now - 30s;
    const std::vector<std::string> lines = Lines(StatusMetrics(snapshot.Status(), Now));
    EXPECT_THAT(lines, ::testing::Contains(R"(sarvonite_pending_rows{archive="C:\\Foto\\\"archivio\"\nsecondo.fdb"} 1)"));
    // Pending rows of the same name are added up, 2 + 5 = 7, while the age below is the larger
    // one, 30 s rather than 10 s. Two samples with equal labels would be refused by the format.
    EXPECT_THAT(lines, ::testing::Contains(R"(sarvonite_pending_rows{archive="srv:foto"} 7)"));
    EXPECT_THAT(lines, ::testing::Contains(R"(sarvonite_oldest_pending_age_seconds{archive="srv:foto"} 30)"));
}

TEST(StatusMetrics, FollowTheTextFormat) {
    for (const auto& [what, snapshot] : MetricsSnapshots()) {
        // Names the snapshot in the failures reported from inside the helper, which knows just the
        // text.
        SCOPED_TRACE(what);
        ExpectWellFormedMetrics(StatusMetrics(snapshot.Status(), Now));
    }
}

TEST(StatusMetrics, PromtoolAcceptsThem) {
    for (const auto& [what, snapshot] : MetricsSnapshots()) {
        SCOPED_TRACE(what);
        ExpectPromtoolAccepts(StatusMetrics(snapshot.Status(), Now));
        // The skip inside the helper returned only from there; without this the loop would go on
        // and skip again for each snapshot.
        if (::testing::Test::IsSkipped()) return;
    }
}

// --- page ---

TEST(StatusPage, ShowsTheServiceItsArchivesTheRunAndTheWaitingRows) {
    TSnapshot scene = TSnapshot::Scene();
    // The JSON of the same snapshot and moment supplies the local times expected on the page, so
    // the test holds in whatever zone the machine has.
    const json status = JsonOf(scene);
    const json& archives = status["archives"];
    const std::string page = PageText(scene);
    // Lengths are the snapshot's own in words: 125 s is "2 min 5 s", 298 s is "4 min 58 s", 610 s
    // is "10 min 10 s", and 3200 ms is "3,2 s" with the Italian comma. A count of one takes the
    // singular, "1 fallita", against "2 fallite". "Tutto regolare" appears despite the failing and
    // closed archives.
    const std::string facts[] = {
        "Stato in pubblicazione",
        "Versione 1.0.0",
        "Avviato il " + ShownAs(status["started_at"]) + " (da 2 h)",
        "Ultimo giro " + ShownAs(status["last_pass_ended_at"]) + " (300 ms fa), letture in 12 ms",
        "Utenti letti il " + ShownAs(status["roster"]["read_at"]),
        "Utente 9 escluso: archivio /srv/foto/eta.fdb non trovato",
        "/srv/foto/zeta.fdb",
        "15 riuscite, 1 fallita, 1 interrotta al Tempo Massimo Pubblicazione, 0 non avviate",
        "Riga 42 dell'utente 4 sull'archivio /srv/foto/delta.fdb, in corso da 12 s",
        "Tempo Massimo Pubblicazione: 10 min",
        "3 (Ditta Alfa)",
        "7 (Beta & Figli)",
        "4 (Delta)",
        "5 (Delta Due)",
        "in lettura",
        "in errore dal " + ShownAs(archives[1]["failing_since"]) + ": connection lost",
        "chiuso dal " + ShownAs(archives[2]["failing_since"]) + ": unavailable database, nuovo tentativo alle " +
            TimeOfDay(archives[2]["next_attempt_at"]),
        "3 la più vecchia da 2 min 5 s",
        "riga 40 dell'utente 3: riuscita (uscita 0) durata 3,2 s, alle " + TimeOfDay(archives[0]["last_run"]["ended_at"]),
        "riga 41 dell'utente 4: fallita (uscita 2) durata 850 ms",
        "riga 12 dell'utente 8: interrotta al Tempo Massimo Pubblicazione durata 10 min 10 s",
        "10 riuscite 2 fallite",
        "riga 39 dell'utente 4: di nuovo alle " + TimeOfDay(archives[3]["waiting"][0]["due_at"]) +
            " (tra 4 min 58 s), dopo 2 pubblicazioni",
        "Tutto regolare",
    };
    for (const std::string& fact : facts) EXPECT_THAT(page, HasSubstr(fact)) << page;
}

TEST(StatusPage, SaysTheServiceStateAndWhatFails) {
    struct TCase {
        // Changes a default snapshot, which has no archives and no run; the last case below relies
        // on that.
        std::function<void(TSnapshot&)> Make;
        std::vector<std::string> Facts;
    };
    const TCase cases[] = {
        {[](TSnapshot& s) { s->State = TServiceState::Loading; }, {"Stato in caricamento", "Da controllare: servizio in avvio"}},
        {[](TSnapshot& s) { s->State = TServiceState::Stopping; }, {"Stato in arresto"}},
        {[](TSnapshot& s) {
             // The angle brackets must be escaped on the page and come back when Text decodes it;
             // left raw, the word would be taken for a tag and be missing.
             s->State = TServiceState::Ended;
             s->EndReason = "nessun utente <abilitato>";
         },
         {"Stato terminato: nessun utente <abilitato>", "Da controllare: pubblicazione terminata: nessun utente <abilitato>"}},
        {[](TSnapshot& s) {
             // Never reached and reached before are worded differently: "mai raggiunto" here, "non
             // raggiungibile" in the next case, where DirectoryReached keeps its default of true.
             s->DirectoryReached = false;
             s->DirectoryFailure = "connection refused";
         },
         {"Database utenti mai raggiunto: connection refused"}},
        {[](TSnapshot& s) { s->DirectoryFailure = "connection refused"; }, {"Database utenti non raggiungibile: connection refused"}},
        {[](TSnapshot& s) { s->ToolFailure = "File non trovato"; }, {"Strumento non avviabile: File non trovato"}},
        {[](TSnapshot& s) {
             // Missing times are put into words, "nessuno finora" and "mai", instead of a blank or
             // a date.
             s->LastPassEnd.reset();
             s->RosterReadAt.reset();
         },
         {"Ultimo giro nessuno finora", "Utenti letti il mai", "Nessuna pubblicazione in corso", "Nessun archivio interrogato"}},
    };
    for (const TCase& c : cases) {
        TSnapshot snapshot;
        c.Make(snapshot);
        const std::string page = PageText(snapshot);
        for (const std::string& fact : c.Facts) EXPECT_THAT(page, HasSubstr(fact)) << page;
    }
}

TEST(StatusPage, SaysHowTheLastRunOfEachArchiveEnded) {
    // Only a run that ended by itself shows an exit code; timed-out and unstarted ones go without,
    // though their records hold 0. Small codes are decimal, and 3221225477 is written 0xC0000005.
    const std::pair<TRunRecord, std::string> runs[] = {
        {{3, 40, TRunOutcome::Success, 0, 1500ms, Now - 1min}, "riga 40 dell'utente 3: riuscita (uscita 0) durata 1,5 s"},
        {{3, 41, TRunOutcome::Failure, 2, 61s, Now - 1min}, "riga 41 dell'utente 3: fallita (uscita 2) durata 1 min 1 s"},
        // A Windows tool that crashed: its status as Windows names it.
        {{3, 42, TRunOutcome::Failure, 3221225477, 80ms, Now - 1min}, "fallita (uscita 0xC0000005) durata 80 ms"},
        {{3, 43, TRunOutcome::TimedOut, 0, 610s, Now - 1min}, "riga 43 dell'utente 3: interrotta al Tempo Massimo Pubblicazione"},
        {{3, 44, TRunOutcome::NotStarted, 0, 0ms, Now - 1min}, "riga 44 dell'utente 3: non avviata durata 0 ms"},
    };
    for (const auto& [run, text] : runs) {
        TSnapshot snapshot;
        // One archive with one record per round, so the text found can only come from this run.
        snapshot.Archive("a.fdb").LastRun = run;
        EXPECT_THAT(PageText(snapshot), HasSubstr(text)) << text;
    }
}

// Lengths of time as a person reads them, seen through the run under way.
TEST(StatusPage, SaysLengthsOfTimeAsAPersonReadsThem) {
    // Lengths are cut, not rounded: 3250 ms is "3,2 s", 9999 ms "9,9 s" and 59,999 ms "59 s". From
    // one second up to ten there is one decimal. Above a minute the two largest units are given
    // and a zero second unit is dropped: 3600 s is "1 h", 4500 s "1 h 15 min", and 2 days 3 h 59
    // min "2 g 3 h".
    const std::pair<std::chrono::milliseconds, const char*> lengths[] = {
        {0ms, "0 ms"},          {850ms, "850 ms"},   {1000ms, "1,0 s"},         {3250ms, "3,2 s"},
        {9999ms, "9,9 s"},      {10s, "10 s"},       {59999ms, "59 s"},         {60s, "1 min"},
        {125s, "2 min 5 s"},    {3599s, "59 min 59 s"}, {3600s, "1 h"},         {4500s, "1 h 15 min"},
        {86399s, "23 h 59 min"}, {86400s, "1 g"},    {2 * 86400s + 3h + 59min, "2 g 3 h"},
    };
    for (const auto& [length, text] : lengths) {
        TSnapshot snapshot;
        snapshot.Run(4, 42, "a.fdb", Now - length);
        // The words on both sides pin the length down: without " (dalle" the expected "1 h" would
        // also be found in "1 h 15 min".
        EXPECT_THAT(PageText(snapshot), HasSubstr(std::string("in corso da ") + text + " (dalle")) << text;
    }
}

TEST(StatusPage, EscapesEveryTextFromOutside) {
    TSnapshot snapshot = TSnapshot::Scene();
    // The company begins with a quote and a bracket, which would close an attribute and its tag if
    // it were written there unescaped.
    TArchiveStatus& hostile = snapshot.Archive("<script>alert(1)</script>", 66, "\"><img src=x onerror=alert(2)>");
    hostile.State = TArchiveState::Closed;
    hostile.Reason = "<iframe src='//x'></iframe> & more";
    hostile.Server = "<b>srv</b>";
    // Gives the hostile archive a waiting row as well, so that part of its row is rendered too.
    hostile.Waiting.push_back({66, 1, 1, Now + 1s});
    snapshot->LeftOut.push_back("<style>body{display:none}</style>");
    snapshot->Opening.push_back("<svg onload=alert(3)>");
    snapshot->ToolFailure = "<script>x</script>";
    snapshot->Version = "<i>1</i>";
    // Changes the scene's run, whose archive name is shown in a sentence of its own outside the
    // table.
    snapshot->Run->Archive = "<a href=//x>run</a>";
    const std::string page = StatusPage(snapshot.Status(), Now);
    // The page has a style element of its own, so the injected one is looked for with its first
    // word. The blank in "<a " keeps it from matching longer tag names that begin with a.
    for (const char* markup : {"<script", "<img", "<iframe", "<svg", "<a ", "<b>", "<i>", "<style>body"}) {
        EXPECT_THAT(page, Not(HasSubstr(markup))) << markup;
    }
    EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_THAT(page, HasSubstr("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"));
    // Quotes of both kinds and the ampersand are escaped along with the brackets, and each just
    // once: "&" is "&amp;", not "&amp;amp;".
    EXPECT_THAT(page, HasSubstr("&lt;iframe src=&#39;//x&#39;&gt;&lt;/iframe&gt; &amp; more"));
    // Once decoded, the text is what was put in: escaping neither lost nor changed a character of
    // it.
    EXPECT_THAT(Text(page), HasSubstr("66 (\"><img src=x onerror=alert(2)>)"));
}

TEST(StatusPage, LoadsNothingRefreshesAndFitsPhonesAndPaper) {
    TSnapshot scene = TSnapshot::Scene();
    const std::string page = StatusPage(scene.Status(), Now);
    // rfind from position 0 can match only at the very start, so nothing, not even a blank, may
    // come before the doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    for (const char* part : {"<meta charset=\"utf-8\">", "<meta http-equiv=\"refresh\" content=\"5\">",
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">", "<html lang=\"it\">",
                             "@media (max-width:600px)", "@media print", "@page{size:A4"}) {
        EXPECT_THAT(page, HasSubstr(part));
    }
    // No script, no asset from elsewhere, no handler.
    for (const char* part : {"<script", "<link", "<img", "<iframe", "<object", "<embed", "url(", "@import", "http:", "https:"}) {
        // The colon matters in "http:": the page's own "http-equiv" must not count as an address.
        EXPECT_THAT(page, Not(HasSubstr(part))) << part;
    }
    // Looks for a blank, "on", letters and an equals sign, the shape of attributes such as
    // onload=. The scene holds no such text of its own, so a match would come from the page's
    // markup.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)"))) << "an event handler";
}

}  // namespace
}  // namespace sarvonite
