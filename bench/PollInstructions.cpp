// Instructions of 200 polls, for a repeatable comparison on a noisy machine: run under
// valgrind --tool=callgrind --instr-atstart=no, which counts only the polls.
//   ours|floor [--pending=N]: 200 polls of one archive with N pending rows (0), ours or the floor's;
//   pass [--archives=N] [--passes=P]: the worker's passes over N empty archives (1), 200 polls in
//   all unless P passes are asked for, counted between its pauses (under callgrind
//   --cache-sim=yes, also the simulated cache misses).
#include <valgrind/callgrind.h>

#include <algorithm>
#include <string>

#include "BenchSupport.h"
#include "PassClock.h"
#include "PollFloor.h"
#include "publication/DariziziRodorConnection.h"
#include "support/Firebird.h"

using namespace sarvonite;
using namespace sarvonite::bench;

namespace {

constexpr int Polls = 200;

// Counts the worker's runs of passes, and nothing between them.
class CountingClock : public PassClock {
protected:
    void PassesBegin() override { CALLGRIND_START_INSTRUMENTATION; }
    void PassesEnd() override { CALLGRIND_STOP_INSTRUMENTATION; }
};

void Passes(int AArchives, int APasses) {
    const ArchiveTemplate archive;
    const Roster roster(archive.Path(), AArchives);
    CountingClock clock;
    ClockedWorker worker(roster, nullptr, &clock);
    worker.Passes(APasses);
}

void OneArchive(bool AOurs, int APending) {
    test::TempDir dir;
    std::string sql;
    for (int i = 1; i <= APending; ++i) {
        sql += "INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM) VALUES (" +
               std::to_string(i) + ", 5, CURRENT_TIMESTAMP, 'ALBUM', 1);\n";
    }
    test::CreateArchive(dir / "a.fdb", sql);
    TDariziziRodorConnection connection;
    connection.Connect(dir / "a.fdb");
    PollFloor floor(dir / "a.fdb", "SYSDBA", "");
    TSarvoniteLogList warmUp;
    connection.LoadLogs(warmUp);
    floor.Poll();

    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < Polls; ++i) {
        if (AOurs) {
            TSarvoniteLogList logs;
            connection.LoadLogs(logs);
        } else {
            floor.Poll();
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_poll_instructions ours|floor [--pending=N] | pass [--archives=N] [--passes=P]", [&] {
        const Options options(argc, argv, {"pending", "archives", "passes"});
        const std::string mode = options.Operand(0, "ours, floor or pass");
        if (mode == "pass") {
            const int archives = options.Integer("archives", 1);
            Passes(archives, options.Integer("passes", std::max(1, Polls / archives)));
        } else if (mode == "ours" || mode == "floor") {
            OneArchive(mode == "ours", options.Integer("pending", 0, 0));
        } else {
            throw UsageError("unknown mode " + mode);
        }
        return 0;
    });
}
