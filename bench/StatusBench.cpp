// What a status page that someone keeps open costs the worker: the worker's passes over 100 and
// 1,000 empty archives, timed on its own thread, in pairs of blocks run back to back, one with
// nothing reading the status server and one with a client that loads the page ten times a
// second (as a browser tab refreshed by a script, or an eager monitor). The ratio of each pair's
// times says what the page adds; it would be 1 for nothing at all.
//   --archives=N   only the roster of N archives
//   --pairs=N      pairs of blocks (15)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BenchSupport.h"
#include "PassClock.h"
#include "platform/HttpServer.h"
#include "publication/PublicationEnv.h"
#include "status/StatusPages.h"
#include "support/HttpClient.h"

using namespace sarvonite;
using namespace sarvonite::bench;

namespace {

// The page loaded every 100 ms while it lives, as a browser does: a connection each.
class EagerReader {
public:
    explicit EagerReader(uint16_t APort) : FThread([this, APort] {
        auto next = std::chrono::steady_clock::now();
        while (!FStop) {
            const auto answer = test::HttpGet(APort, "/");
            if (answer.Status != 200) FFailed = true;
            FBytes += answer.Body.size();
            ++FLoads;
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    }) {}
    ~EagerReader() {
        FStop = true;
        FThread.join();
    }
    int Loads() const { return FLoads; }
    size_t Bytes() const { return FBytes; }
    bool Failed() const { return FFailed; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFailed{false};
    std::atomic<int> FLoads{0};
    std::atomic<size_t> FBytes{0};
    std::thread FThread;
};

int Measure(const ArchiveTemplate& ATemplate, int AArchives, int APairs, Goals& AGoals) {
    const Roster roster(ATemplate.Path(), AArchives);
    ClockedWorker worker(roster);
    const TStatusBoard& board = worker.Status();
    THttpServer server("127.0.0.1", 0, [&board](const std::string& APath) {
        const auto status = board.Read();
        return StatusResponse(APath, status.get(), SystemClock().Now());
    });
    // A block of about half a second.
    worker.Passes(3);
    const double one = worker.Passes(5) / 5;
    const int passes = std::max(5, static_cast<int>(0.5 / one));
    Samples quiet;
    Samples read;
    Samples ratios;
    int loads = 0;
    size_t bytes = 0;
    for (int pair = 0; pair < APairs; ++pair) {
        // Which block goes first alternates, so that a drift of the machine weighs on both.
        double alone = 0;
        double reading = 0;
        for (int half = 0; half < 2; ++half) {
            if ((pair + half) % 2 == 0) {
                alone = worker.Passes(passes) / passes;
            } else {
                EagerReader reader(server.Port());
                reading = worker.Passes(passes) / passes;
                loads += reader.Loads();
                bytes += reader.Bytes();
                if (reader.Failed()) throw std::runtime_error("the page was not served");
            }
        }
        quiet.Add(alone);
        read.Add(reading);
        ratios.Add(reading / alone);
    }
    const double ratio = ratios.Median();
    std::printf("%-40s %10.3f %10.3f %8.3f [%5.3f, %5.3f] %s\n",
                Format("pass over %d archives (ms), %d pairs", AArchives, APairs).c_str(), quiet.Median() * 1e3,
                read.Median() * 1e3, ratio, ratios.Percentile(0.1), ratios.Percentile(0.9),
                AGoals.Judge("1.05", ratio <= 1.05).c_str());
    std::printf("%-40s %d pages of %zu bytes on average\n", "  read meanwhile", loads, loads ? bytes / loads : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_status_bench [--archives=N] [--pairs=N]", [&] {
        const Options options(argc, argv, {"archives", "pairs"});
        const int pairs = options.Integer("pairs", 15);
        Goals goals;
        const ArchiveTemplate archive;
        std::printf("%-40s %10s %10s %8s %15s %s\n", "the page read 10 times a second", "alone", "read", "ratio",
                    "(10%, 90%)", "goal");
        for (int archives : {100, 1000}) {
            if (options.Has("archives") && options.Integer("archives", archives) != archives) continue;
            Measure(archive, archives, pairs, goals);
        }
        return goals.Status();
    });
}
