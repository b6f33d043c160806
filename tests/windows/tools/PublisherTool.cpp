// The publisher tool of the Windows tests, copied beside the service as DariziziRodor.exe:
//   DariziziRodor.exe <user> <company> <operation> <row>
// Beside itself it writes its arguments, one a line, to "args", and appends
// "user|company|operation|row" to "runs"; then it does what "DariziziRodor.ini" beside it says,
// one "key=value" a line, in this order:
//   started=FILE      creates FILE
//   hang=USER         for its user USER, never ends by itself; when "pids=FILE" is given too,
//                     it first starts a copy of itself that never ends either and appends
//                     "<its own id> <the copy's id>" to FILE (exit code 4 when it cannot)
//   mark=USER|PATH    for its user USER, records the outcome in the row of the archive PATH
//                     (exit code 3 when it cannot)
//   release=FILE      waits until FILE exists
//   ended=FILE        appends "ended" to FILE
//   exit=N            its exit code (0 when not given)
// Two other forms serve the tests and record nothing:
//   DariziziRodor.exe --hang        the copy that never ends
//   DariziziRodor.exe --ended ID... exits with 0 when no process of these ids is running, else 1
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/WindowsText.h"
#include "support/Firebird.h"

using namespace sarvonite;

namespace {

std::filesystem::path Path(const std::string& AName) { return Utf8ToWide(AName); }

std::vector<std::pair<std::string, std::string>> Settings(const std::string& APath) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::ifstream in(Path(APath));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos) settings.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return settings;
}

void Append(const std::string& APath, const std::string& AText) {
    std::ofstream out(Path(APath), std::ios::binary | std::ios::app);
    out << AText;
}

// Starts "<this program> --hang"; gives its process id, 0 when it could not be started. Without
// a console: under Wine a process that shares the service's console ends when the service does,
// and only the run's job should end this one.
DWORD StartHangingCopy() {
    std::wstring commandLine = L"\"" + Utf8ToWide(GetExecutableFileName()) + L"\" --hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

// Whether each process of these ids has ended: none of that id, or one whose handle is signaled.
bool AllEnded(int argc, wchar_t** argv) {
    for (int i = 2; i < argc; ++i) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 10)));
        if (!process) continue;
        const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
        if (running) return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wstring(argv[1]) == L"--hang") Sleep(INFINITE);
    if (argc >= 2 && std::wstring(argv[1]) == L"--ended") return AllEnded(argc, argv) ? 0 : 1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    args.resize(std::max<size_t>(args.size(), 4));
    const std::string folder = ExtractFilePath(GetExecutableFileName());

    std::string lines;
    for (int i = 1; i < argc; ++i) lines += WideToUtf8(argv[i]) + "\n";
    std::ofstream(Path(folder + "args"), std::ios::binary | std::ios::trunc) << lines;
    Append(folder + "runs", args[0] + "|" + args[1] + "|" + args[2] + "|" + args[3] + "\n");

    int exitCode = 0;
    const auto settings = Settings(folder + "DariziziRodor.ini");
    std::string pids;
    for (const auto& [key, value] : settings) {
        if (key == "pids") pids = value;
    }
    for (const auto& [key, value] : settings) {
        if (key == "started") {
            Append(value, "");
        } else if (key == "hang") {
            if (value != args[0]) continue;
            if (!pids.empty()) {
                const DWORD copy = StartHangingCopy();
                if (copy == 0) return 4;
                Append(pids, std::to_string(GetCurrentProcessId()) + " " + std::to_string(copy) + "\n");
            }
            Sleep(INFINITE);
        } else if (key == "mark") {
            const size_t bar = value.find('|');
            if (value.substr(0, bar) != args[0]) continue;
            try {
                // As a real publisher does once the photo is up: the transfer time of the row is now.
                test::ExecSql(value.substr(bar + 1),
                              {"UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = " + args[3]});
            } catch (const std::exception&) {
                return 3;
            }
        } else if (key == "release") {
            while (!FileExists(value)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (key == "ended") {
            Append(value, "ended\n");
        } else if (key == "exit") {
            exitCode = std::stoi(value);
        }
    }
    return exitCode;
}
