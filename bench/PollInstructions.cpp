// Instructions of 200 polls, for a repeatable comparison on a noisy machine: run under
// valgrind --tool=callgrind --instr-atstart=no, which counts only the polls.
//   ours|floor <pending rows>: 200 polls of one archive, ours or the floor's;
//   pass <archives>: our passes over that many empty archives, 200 polls in all (under
//   callgrind --cache-sim=yes it also counts the simulated cache misses of the polls).
// Usage: sarvonite_poll_instructions <ours|floor|pass> <pending rows|archives>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "PollFloor.h"
#include "publication/DariziziRodorThread.h"
#include "support/Firebird.h"
#include "support/ServiceFolder.h"

using namespace sarvonite;
namespace fs = std::filesystem;

namespace {

constexpr int Polls = 200;

int Passes(int AArchives) {
    test::TempDir dir;
    test::CreateArchive(dir / "template.fdb");
    test::ServiceFolder folder;
    std::vector<test::ServiceFolder::User> users;
    for (int i = 1; i <= AArchives; ++i) {
        const std::string archive = folder.dir / ("a" + std::to_string(i) + ".fdb");
        fs::copy_file(dir / "template.fdb", archive);
        users.push_back({i, "D" + std::to_string(i), "ATTIVO", archive});
    }
    folder.CreateUsers(users);
    folder.Tool();
    TDariziziRodorThread worker(folder.dir / "ParametriTolvane.ini", folder.dir.Path());
    worker.Initialize();
    worker.LoadUsers();
    if (worker.Users().size() != static_cast<size_t>(AArchives)) throw std::runtime_error("roster incomplete");
    worker.RunPass();

    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < Polls / AArchives; ++i) worker.RunPass();
    CALLGRIND_STOP_INSTRUMENTATION;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 3 ? argv[1] : "";
    if (std::strcmp(mode, "ours") != 0 && std::strcmp(mode, "floor") != 0 && std::strcmp(mode, "pass") != 0) {
        std::fprintf(stderr, "usage: sarvonite_poll_instructions <ours|floor|pass> <pending rows|archives>\n");
        return 2;
    }
    if (std::strcmp(mode, "pass") == 0) return Passes(std::atoi(argv[2]));
    const bool ours = std::strcmp(mode, "ours") == 0;
    const int pending = std::atoi(argv[2]);
    test::TempDir dir;
    std::string sql;
    for (int i = 1; i <= pending; ++i) {
        sql += "INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM) VALUES (" +
               std::to_string(i) + ", 5, CURRENT_TIMESTAMP, 'ALBUM', 1);\n";
    }
    test::CreateArchive(dir / "a.fdb", sql);
    TDariziziRodorConnection connection;
    connection.Connect(dir / "a.fdb");
    bench::PollFloor floor(dir / "a.fdb", "SYSDBA", "");
    TSarvoniteLogList warmUp;
    connection.LoadLogs(warmUp);
    floor.Poll();

    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < Polls; ++i) {
        if (ours) {
            TSarvoniteLogList logs;
            connection.LoadLogs(logs);
        } else {
            floor.Poll();
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    return 0;
}
