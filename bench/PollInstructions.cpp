// Instructions of 200 polls, ours or the floor's, for a repeatable comparison on a noisy
// machine: run under valgrind --tool=callgrind --instr-atstart=no, which counts only the polls.
// Usage: sarvonite_poll_instructions <ours|floor> <pending rows>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PollFloor.h"
#include "publication/DariziziRodorThread.h"
#include "support/Firebird.h"

using namespace sarvonite;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "floor") != 0)) {
        std::fprintf(stderr, "usage: sarvonite_poll_instructions <ours|floor> <pending rows>\n");
        return 2;
    }
    const bool ours = std::strcmp(argv[1], "ours") == 0;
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
    for (int i = 0; i < 200; ++i) {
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
