#pragma once

#include <string>
#include <string_view>

namespace sarvonite {

// What a line reports: the run of things, or a failure.
enum class TLineKind { Info, Failure };

// Console output. Both calls reach standard output at once (no buffering) and never raise: what
// decides whether work is done is never whether its line could be written. A text that cannot be
// written (a full disk, a closed output, nobody reading any more: on Linux the signal policy,
// Signals.h, makes that a failed write instead of the end of the process) is lost and counted.
// The first loss is said on standard error with the system's reason, and the first line written
// after losses begins with one that says how many were lost. A line is written with one call
// under a lock, so the lines of two threads never mix; it ends with CR LF. The
// UTF-8 text reaches the console whole: as UTF-8 on Linux; on Windows as UTF-16 to a console,
// and in the ANSI code page when standard output is redirected to a file or a pipe. Texts come
// from databases too, so their control characters are shown as Printable shows them.
//
// When standard output is the systemd journal (JOURNAL_STREAM names it), each line ends with LF
// alone and begins with the journal's priority: "<4>" for a failure, "<6>" for the rest. A
// program without a console (a Windows service) writes its lines to a log file instead, each
// begun with the local date and time.
class Console {
public:
    // False when the text was lost.
    static bool Write(const std::string& AText);
    static bool WriteLine(const std::string& AText, TLineKind AKind = TLineKind::Info);
    // The texts lost so far, in all.
    static unsigned long long Lost();

    // From now on the lines go to the log file AFileName, appended; when it has grown beyond
    // LogFileLimit it becomes its older part (TLogFile, LogFile.h) and a new one begins: a
    // service that says the same failure once a minute for a year stays under 20 MiB. Raises
    // EInOutError when it cannot be opened.
    static void UseLogFile(const std::string& AFileName);
    static constexpr unsigned long long LogFileLimit = 10ull * 1024 * 1024;

    // AText with each control character (0x00-0x1F, DEL, and U+0080-U+009F in UTF-8) as '?',
    // so that no text can move the cursor or command the terminal; a CR LF pair stays a line
    // break. Other bytes, invalid UTF-8 included, are kept.
    static std::string Printable(std::string_view AText);

private:
    // The whole text to standard output in the console's encoding, by the platform's own calls;
    // raises EInOutError. Called under the output lock.
    static void WriteOut(const std::string& AText);
    // True when standard output is the systemd journal's stream.
    static bool OutputIsJournal();
    // The text to standard error, as it is; a failure is let go: nothing is left to tell it.
    static void WriteError(const std::string& AText);
    static std::string Format(const std::string& AText, TLineKind AKind, bool AEndLine);
    static bool Emit(const std::string& AText, TLineKind AKind, bool AEndLine);

};

}  // namespace sarvonite
