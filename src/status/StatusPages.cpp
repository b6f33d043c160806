/*
 * Turns a request path and the last snapshot into an HTTP answer, and holds small text helpers for
 * reports. StatusResponse settles the path first, then whether a snapshot exists, and only then
 * renders, so an unknown path gets 404 even before the first snapshot. Nothing here keeps state
 * between requests. The helpers of statusformat make text fit to print: ValidUtf8 mends its bytes,
 * OneLine flattens its lines, and the name functions give states fixed words.
 */
#include "status/StatusPages.h"

#include "status/StatusFormat.h"

namespace sarvonite {

namespace statusformat {

// Converts a steady-clock instant through the snapshot's own mapping to wall time, since a steady
// clock's epoch has no calendar meaning. The fraction is kept: half a second past 100 gives 100.5.
double UnixSeconds(const TServiceStatus& AStatus, TSteadyTime ATime) {
    return std::chrono::duration<double>(AStatus.WallOf(ATime).time_since_epoch()).count();
}

// Copies well-formed sequences as they are and puts U+FFFD for each malformed stretch. With the
// bytes E2 82 41, E2 asks for three bytes, 82 fits and 41 does not, so the first two become one
// U+FFFD and 41 is then read afresh as "A".
std::string ValidUtf8(std::string_view AText) {
    std::string valid;
    valid.reserve(AText.size() + 8);
    const auto byte = [&](size_t AAt) { return static_cast<unsigned char>(AText[AAt]); };
    size_t at = 0;
    while (at < AText.size()) {
        const unsigned char lead = byte(at);
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        // Leads 80 to C1 and F5 to FF match no branch and leave length 0: they are continuation
        // bytes, leads of overlong forms or values past the Unicode range.
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;        // no overlong forms
            else if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            else if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
        }
        // The longest valid beginning of a sequence is replaced as one, as Unicode advises.
        size_t good = length ? 1 : 0;
        while (good > 0 && good < length && at + good < AText.size()) {
            const unsigned char next = byte(at + good);
            // The narrowed range binds the second byte alone. ED A0 80, an encoded surrogate,
            // stops here with good at 1; A0 and 80 then fail as leads, which makes three
            // replacements.
            if (good == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
            ++good;
        }
        if (length && good == length) {
            valid.append(AText.substr(at, length));
            at += length;
        } else {
            valid += "\xEF\xBF\xBD";
            // Moves on by at least one byte, or a bad lead would hold the loop in place.
            at += good ? good : 1;
        }
    }
    return valid;
}

// A run of CR and LF becomes one space, written when the next character arrives, so a run at
// either end leaves nothing: "\r\na\r\n\r\nb\n" gives "a b".
std::string OneLine(std::string_view AText) {
    std::string line;
    bool lineEnd = false;
    for (const char c : AText) {
        if (c == '\r' || c == '\n') {
            lineEnd = true;
            continue;
        }
        if (lineEnd && !line.empty()) line += ' ';
        lineEnd = false;
        line += c;
    }
    return line;
}

const char* StateName(TServiceState AState) {
    // Without a default label a compiler can warn of a member left out; the return after the
    // switch takes values that match no case.
    switch (AState) {
        case TServiceState::Loading: return "loading";
        case TServiceState::Publishing: return "publishing";
        case TServiceState::Stopping: return "stopping";
        case TServiceState::Ended: return "ended";
    }
    return "unknown";
}

const char* ArchiveStateName(TArchiveState AState) {
    switch (AState) {
        case TArchiveState::Polling: return "polling";
        case TArchiveState::Failing: return "failing";
        case TArchiveState::Closed: return "closed";
    }
    return "unknown";
}

const char* OutcomeName(TRunOutcome AOutcome) {
    switch (AOutcome) {
        case TRunOutcome::Success: return "success";
        case TRunOutcome::Failure: return "failure";
        case TRunOutcome::TimedOut: return "timeout";
        case TRunOutcome::NotStarted: return "not_started";
    }
    return "unknown";
}

}  // namespace statusformat

namespace {

const char* const Starting = "servizio in avvio";

// Answers change from one moment to the next: no cache keeps one.
THttpResponse Answer(int AStatus, std::string AContentType, std::string ABody) {
    THttpResponse response;
    response.Status = AStatus;
    response.ContentType = std::move(AContentType);
    response.Body = std::move(ABody);
    response.Headers.emplace_back("Cache-Control", "no-store");
    // Holds a browser to the declared type instead of letting it guess one from the body.
    response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

// The page runs nothing and loads nothing: only its own inline style.
THttpResponse PageAnswer(int AStatus, std::string ABody) {
    THttpResponse response = Answer(AStatus, "text/html; charset=utf-8", std::move(ABody));
    response.Headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    return response;
}

// Before the first snapshot the page still refreshes, so that it shows the service once it is up.
std::string StartingPage() {
    return std::string("<!DOCTYPE html>\n<html lang=\"it\"><head><meta charset=\"utf-8\">"
                       "<meta http-equiv=\"refresh\" content=\"5\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>Sarvonite</title></head><body><p>") +
           Starting + "</p></body></html>\n";
}

}  // namespace

THttpResponse StatusResponse(const std::string& APath, const TServiceStatus* AStatus, TSteadyTime ANow) {
    const std::string text = "text/plain; charset=utf-8";
    const bool page = APath == "/";
    if (!page && APath != "/status.json" && APath != "/metrics" && APath != "/health") {
        return Answer(404, text, "non trovato\n");
    }
    // Past this line the snapshot can be dereferenced. The 503 covers /health too, so a monitor
    // sees the service as not ready until the first snapshot.
    if (!AStatus) return page ? PageAnswer(503, StartingPage()) : Answer(503, text, std::string(Starting) + "\n");
    if (page) return PageAnswer(200, StatusPage(*AStatus, ANow));
    if (APath == "/status.json") return Answer(200, "application/json", StatusJson(*AStatus, ANow));
    if (APath == "/metrics") return Answer(200, "text/plain; version=0.0.4; charset=utf-8", StatusMetrics(*AStatus, ANow));
    const THealth health = HealthOf(*AStatus, ANow);
    // The reason travels as the body, while the status code alone is enough for a monitor.
    return health.Ok ? Answer(200, text, "ok\n") : Answer(503, text, health.Reason + "\n");
}

}  // namespace sarvonite
