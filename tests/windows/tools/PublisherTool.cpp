// The publisher tool of the Windows tests, copied beside the service as DariziziRodor.exe:
//   DariziziRodor.exe <user> <company> <operation> <row>
// Beside itself it writes its arguments, one a line, to "args", and appends
// "user|company|operation|row" to "runs"; then it does what "DariziziRodor.ini" beside it says,
// one "key=value" a line, in this order:
//   started=FILE      creates FILE
//   mark=USER|PATH    for its user USER, records the outcome in the row of the archive PATH
//                     (exit code 3 when it cannot)
//   release=FILE      waits until FILE exists
//   ended=FILE        appends "ended" to FILE
//   exit=N            its exit code (0 when not given)
#include <windows.h>

#include <algorithm>
#include <chrono>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    args.resize(std::max<size_t>(args.size(), 4));
    const std::string folder = ExtractFilePath(GetExecutableFileName());

    std::string lines;
    for (int i = 1; i < argc; ++i) lines += WideToUtf8(argv[i]) + "\n";
    std::ofstream(Path(folder + "args"), std::ios::binary | std::ios::trunc) << lines;
    Append(folder + "runs", args[0] + "|" + args[1] + "|" + args[2] + "|" + args[3] + "\n");

    int exitCode = 0;
    for (const auto& [key, value] : Settings(folder + "DariziziRodor.ini")) {
        if (key == "started") {
            Append(value, "");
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
