#pragma once

#include <string>
#include <string_view>

namespace sarvonite {

// What a line reports: the run of things, or a failure.
enum class TLineKind { Info, Failure };

// Console output. Both calls reach standard output at once (no buffering) and raise
// EInOutError when it cannot be written, also when nobody reads it any more (on Linux the signal
// policy, Signals.h, makes that a failed write instead of the end of the process). A line is written
// with one call under a lock, so the lines of two threads never mix; it ends with CR LF. The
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
    static void Write(const std::string& AText);
    static void WriteLine(const std::string& AText, TLineKind AKind = TLineKind::Info);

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
    static void Emit(const std::string& AText, TLineKind AKind, bool AEndLine);

};

}  // namespace sarvonite
