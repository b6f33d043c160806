/*
 * Gives the worker a clock, a user directory, archives and tool runs that live in memory, and
 * keeps a journal of what the worker asks of them. Env hands the four over, Prepared initializes
 * and loads the users, and Run lets the worker go until the clock has been waited for a given
 * number of times. Fake time moves only in the clock's wait, once the work under way is no more
 * than what the world holds. The world's lock guards the journal and the count of held work, and
 * releasing that work must come before the world goes.
 */
#include "publication/FakeWorld.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "support/Files.h"
#include "support/Stdout.h"

namespace sarvonite::test {

namespace {

// The command line after the quoted tool path.
std::string Arguments(const std::string& ACommandLine) {
    // The search starts after the opening quote, and the 2 skips the closing quote and the space
    // that must follow it: "t" 1 A1 has its closing quote at 2 and gives 1 A1 from position 4.
    const size_t end = ACommandLine.find('"', 1);
    return end == std::string::npos ? ACommandLine : ACommandLine.substr(end + 2);
}

// Raises the next of AFailures, when one is left.
void RaiseNext(std::deque<std::exception_ptr>& AFailures) {
    if (AFailures.empty()) return;
    auto failure = AFailures.front();
    AFailures.pop_front();
    // A null entry is used up without raising anything, so a test can let calls through before one
    // fails: a null followed by an error fails only the second call.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Returned as a pointer rather than thrown, so that a test can queue the error now and have it
// raised inside a later call.
std::exception_ptr ClientError(const std::string& AMessage, bool AConnectionLost) {
    return std::make_exception_ptr(EIBInterBaseError(AMessage, -902, 335544721, AConnectionLost));
}

class FakeWorld::Clock : public TClock {
public:
    explicit Clock(FakeWorld& AWorld) : FWorld(AWorld) {}
    TTimePoint Now() override {
        std::lock_guard<std::mutex> guard(FLock);
        return FNow;
    }
    // News ends the wait; the clock moves to the deadline only once nothing is under way beside
    // the worker but what the world holds for ever.
    void WaitUntil(TWakeup& AWakeup, TTimePoint ADeadline) override {
        {
            std::unique_lock<std::mutex> guard(AWakeup.Lock);
            for (;;) {
                // Taking the flag down uses up the news: the wait returns at once, the clock stays
                // where it is and no pass is counted.
                if (std::exchange(AWakeup.IsSet, false)) return;
                // With one read held for ever and one that will end, 2 under way against 1 held
                // keeps the wait going. When the second ends, 1 against 1 lets the time move.
                if (AWakeup.Underway() <= FWorld.Held() || FWorld.FGaveUp) break;
                // A read or an open that begins to be held says nothing: look again soon.
                AWakeup.Changed.wait_for(guard, std::chrono::milliseconds(5));
            }
        }
        {
            std::lock_guard<std::mutex> guard(FLock);
            // A deadline that is not ahead neither logs a sleep nor counts as one, so onSleep is
            // not called for it.
            if (ADeadline <= FNow) return;
            // Log takes the world's lock while the clock's own is held. Code that holds the
            // world's lock must therefore not ask for the time, or the two could wait for each
            // other.
            FWorld.Log("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - FNow).count()));
            FNow = ADeadline;
        }
        // Both locks are free from here on, so onSleep may stop the worker, add archives or ask
        // for the time. The first sleep is number 1.
        ++FSleeps;
        if (FWorld.onSleep) FWorld.onSleep(FSleeps);
    }
    // Far from the clock's zero, as a real steady clock is.
    const TTimePoint start = TTimePoint{} + std::chrono::hours(1000);

private:
    FakeWorld& FWorld;
    std::mutex FLock;
    TTimePoint FNow = start;
    size_t FSleeps = 0;
};

class FakeWorld::Directory : public TUserDirectory {
public:
    explicit Directory(FakeWorld& AWorld) : FWorld(AWorld) {}
    void ConnettiDB(PDBConnectionInfo) override {
        FWorld.Log("connect");
        RaiseNext(FWorld.connectFailures);
    }
    std::vector<int32_t> LoadUserCodes() override {
        // Counted before any queued failure is raised, so a reading that fails counts as well.
        ++FWorld.codesRead;
        RaiseNext(FWorld.codesFailures);
        std::vector<int32_t> codes;
        for (const auto& user : FWorld.FUsers) codes.push_back(user.code);
        std::sort(codes.begin(), codes.end());
        return codes;
    }
    void SetCodiceUtente(int32_t AValue) override {
        for (const auto& user : FWorld.FUsers) {
            if (user.code != AValue) continue;
            if (!user.readable) throw Exception("Utente " + std::to_string(AValue) + " illeggibile");
            // A pointer into the world's list, not a copy: what a test changes in the user shows
            // at the next getter. When the selection throws, the previous user stays current, and
            // the getters need one successful selection first.
            FCurrent = &user;
            return;
        }
        throw Exception("Utente " + std::to_string(AValue) + " non trovato");
    }
    int32_t CodiceUtente() const override { return FCurrent->code; }
    std::string DittaUtente() const override { return FCurrent->ditta; }
    std::string GetParamSoftDes(const std::string& ANome) override {
        // This user can be selected but every parameter fails, whereas one that is not readable
        // already fails in SetCodiceUtente. A parameter that is not known gives an empty string,
        // not an error.
        if (!FCurrent->paramsReadable) std::rethrow_exception(ClientError("deadlock"));
        if (ANome == "SARVONITE") return FCurrent->sarvonite;
        if (ANome == "Archivio") return FCurrent->archivio;
        return "";
    }

private:
    FakeWorld& FWorld;
    const User* FCurrent = nullptr;
};

class FakeWorld::OpenArchive : public TArchive {
public:
    // The archive's state stays in the world, so one closed and opened again finds the same rows
    // and the failures still queued.
    OpenArchive(FakeWorld& AWorld, Archive& AArchive) : FWorld(AWorld), FArchive(AArchive) {}
    ~OpenArchive() override { FWorld.Log("close " + FArchive.name); }
    const std::string& DatabaseName() const override { return FArchive.name; }
    bool LoadLogs(TSarvoniteLogList& ATo) override {
        FWorld.Log("read " + FArchive.name);
        // Once released, a held read may outlive the world: it touches nothing more.
        if (FArchive.holdReads) return FWorld.Hold(), false;
        if (FArchive.onRead) FArchive.onRead();
        // Looked at after onRead, so the callback can still queue a failure for the very read that
        // called it. Entries here must not be null, since each is rethrown as it is.
        if (!FArchive.failures.empty()) {
            auto failure = FArchive.failures.front();
            FArchive.failures.pop_front();
            std::rethrow_exception(failure);
        }
        // A copy is sorted, and nothing is removed from pending: the same rows come back at each
        // read until the test takes them out.
        std::vector<int32_t> ids = FArchive.pending;
        std::sort(ids.begin(), ids.end());
        for (int32_t id : ids) {
            auto row = std::make_unique<TSarvoniteLogData>();
            row->SetId(id);
            ATo.push_back(std::move(row));
        }
        return !ids.empty();
    }
    void Disconnect() override {
        FWorld.Log("disconnect " + FArchive.name);
    }
    void Renew() override {
        FWorld.Log("renew " + FArchive.name);
        FArchive.renewsAt.push_back(FWorld.Elapsed().count());
    }

private:
    FakeWorld& FWorld;
    Archive& FArchive;
};

class FakeWorld::Archives : public TArchiveOpener {
public:
    explicit Archives(FakeWorld& AWorld) : FWorld(AWorld) {}
    std::unique_ptr<TArchive> Open(const std::string& AFileName) override {
        FWorld.Log("open " + AFileName);
        auto found = FWorld.FArchives.find(AFileName);
        if (found == FWorld.FArchives.end()) std::rethrow_exception(ClientError("I/O error for file \"" + AFileName + "\""));
        // Recorded before the hold and the queued failures, so attempts that hang or fail leave
        // their time too. A file the world does not know fails earlier and leaves only the journal
        // entry.
        found->second.opensAt.push_back(FWorld.Elapsed().count());
        if (found->second.holdOpens) FWorld.Hold();
        RaiseNext(found->second.openFailures);
        return std::make_unique<OpenArchive>(FWorld, found->second);
    }
    void OpenEach(const std::vector<std::string>& AFileNames, const TOpened& ADone) override {
        if (!FWorld.openBeside) return TArchiveOpener::OpenEach(AFileNames, ADone);
        for (size_t i = 0; i < AFileNames.size(); ++i) {
            // The thread outlives this call, so the names and the callback are captured by value.
            FThreads.emplace_back([this, AFileNames, ADone, i] {
                // Each thread opens a list of one name, whose index is always 0. The index is
                // replaced by i, the place in the caller's list.
                TArchiveOpener::OpenEach({AFileNames[i]}, [&](size_t, TOpening AOpening) { ADone(i, std::move(AOpening)); });
            });
        }
    }
    ~Archives() override {
        // The joins below would never end while an open is still held, so everything is let go
        // first.
        FWorld.Release();
        for (auto& thread : FThreads) thread.join();
    }

private:
    FakeWorld& FWorld;
    std::vector<std::thread> FThreads;
};

// A run of the tool. One that hangs counts as held, so that the clock moves while the worker
// waits for it. Its end is told under the world's lock, so that EndRun never meets a run that
// is gone.
class FakeWorld::ToolRun : public TProcessRun {
public:
    ToolRun(FakeWorld& AWorld, uint32_t AExitCode, std::function<void()> AOnEnd, RunEnd AEnd)
        : FWorld(AWorld), FExitCode(AExitCode), FOnEnd(std::move(AOnEnd)), FEnd(AEnd) {
        {
            std::lock_guard<std::mutex> guard(FWorld.FLock);
            // Once released, the world holds nothing.
            if (FEnd != RunEnd::AtOnce && !FWorld.FRelease) {
                // There is room for one hanging run: a second one started meanwhile would take the
                // first one's place, and EndRun would no longer reach it.
                FWorld.FHanging = this;
                ++FWorld.FHeld;
                return;
            }
        }
        // A run that ends at once calls back from within its constructor, before Start has
        // returned it, and without the world's lock.
        FEnded = true;
        if (FOnEnd) FOnEnd();
    }
    ~ToolRun() override {
        // A run dropped while it hangs is ended here, which lowers the held count and clears the
        // pointer EndRun uses.
        std::lock_guard<std::mutex> guard(FWorld.FLock);
        End(FExitCode);
    }
    uint32_t Wait() override {
        // The fake never blocks here: the caller must have been told of the end before it asks for
        // the exit code.
        if (!FEnded) throw std::logic_error("a run waited for before its end");
        return FExitCode;
    }
    void AskToEnd() override {
        FWorld.Log("terminate");
        std::lock_guard<std::mutex> guard(FWorld.FLock);
        // Only a run set to Hangs gives in to the request. The other kind that does not end at
        // once goes on until EndAll or EndRun. The code follows the shell's convention of 128 plus
        // the signal, so 143 here and 137 in EndAll.
        if (FEnd == RunEnd::Hangs) End(128 + 15);
    }
    void EndAll() override {
        FWorld.Log("kill");
        std::lock_guard<std::mutex> guard(FWorld.FLock);
        End(128 + 9);
    }
    // Under the world's lock.
    void End(uint32_t AExitCode) {
        // Several callers may try to end the same run, and the destructor always does. Only the
        // first may lower the held count and call back.
        if (FEnded) return;
        FExitCode = AExitCode;
        FEnded = true;
        FWorld.FHanging = nullptr;
        --FWorld.FHeld;
        FWorld.FReleased.notify_all();
        // The world's lock is held during this callback and cannot be taken twice by one thread,
        // so the callback must not log or hold anything in the world.
        if (FOnEnd) FOnEnd();
    }
    void EndByItself() { End(FExitCode); }

private:
    FakeWorld& FWorld;
    uint32_t FExitCode;
    std::function<void()> FOnEnd;
    RunEnd FEnd;
    std::atomic<bool> FEnded{false};
};

class FakeWorld::Processes : public TProcessRunner {
public:
    explicit Processes(FakeWorld& AWorld) : FWorld(AWorld) {}
    std::unique_ptr<TProcessRun> Start(const std::string& ACommandLine, std::function<void()> AOnEnd) override {
        // Raised before the entry is logged, so a run that could not start leaves no trace among
        // the runs. CheckStartable logs first, and its failed checks do show.
        RaiseNext(FWorld.startFailures);
        FWorld.Log("run " + Arguments(ACommandLine));
        if (FWorld.onRun) FWorld.onRun(ACommandLine);
        // Once a test's queues are used up, runs end at once with code 0.
        uint32_t code = 0;
        if (!FWorld.exitCodes.empty()) {
            code = FWorld.exitCodes.front();
            FWorld.exitCodes.pop_front();
        }
        RunEnd end = RunEnd::AtOnce;
        if (!FWorld.runEnds.empty()) {
            end = FWorld.runEnds.front();
            FWorld.runEnds.pop_front();
        }
        return std::make_unique<ToolRun>(FWorld, code, std::move(AOnEnd), end);
    }

    void CheckStartable(const std::string&) override {
        FWorld.Log("check");
        RaiseNext(FWorld.checkFailures);
    }

private:
    FakeWorld& FWorld;
};

FakeWorld::FakeWorld()
    : FClock(std::make_unique<Clock>(*this)),
      FDirectory(std::make_unique<Directory>(*this)),
      FOpener(std::make_unique<Archives>(*this)),
      FProcesses(std::make_unique<Processes>(*this)) {
    // The settings file and the tool are looked for on disk; the fake directory ignores what
    // the settings say.
    Settings("");
    WriteFile(FDir / "DariziziRodor.exe", "");
}

FakeWorld::~FakeWorld() {
    Release();
    {
        std::unique_lock<std::mutex> guard(FLock);
        // Threads the worker left behind still need the lock and the condition to get out of Hold,
        // so neither may go before the count is back to zero.
        FReleased.wait(guard, [this] { return FHeld == 0; });
    }
    // Threads of the opener first: they log into this world.
    FOpener.reset();
}

void FakeWorld::Log(const std::string& AEntry) {
    std::lock_guard<std::mutex> guard(FLock);
    FJournal.push_back(AEntry);
}

void FakeWorld::Hold() {
    std::unique_lock<std::mutex> guard(FLock);
    // After the release nothing blocks any more, so a read or an open that comes late passes
    // straight through.
    if (FRelease) return;
    ++FHeld;
    FReleased.wait(guard, [this] { return FRelease; });
    --FHeld;
    FReleased.notify_all();
}

void FakeWorld::Release() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FRelease = true;
        FReleased.notify_all();
    }
    // Called after the block above has given the lock back, because EndRun takes it itself.
    EndRun();
}

void FakeWorld::EndRun() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FHanging) FHanging->EndByItself();
}

FakeWorld::Archive& FakeWorld::AddArchive(const std::string& AFile, std::vector<int32_t> APending, std::string AName) {
    // Adding a file a second time changes the name and rows of the same entry and keeps its other
    // settings. Tests and open archives keep references to entries, so the container must not move
    // them.
    Archive& archive = FArchives[AFile];
    archive.name = AName.empty() ? AFile : AName;
    archive.pending = std::move(APending);
    return archive;
}

FakeWorld::Archive& FakeWorld::ArchiveNamed(const std::string& AName) {
    for (auto& [file, archive] : FArchives) {
        if (archive.name == AName) return archive;
    }
    throw std::logic_error("no archive named " + AName);
}

void FakeWorld::Settings(const std::string& ALines) {
    // Lines add up over the calls and the whole file is written again, so they take effect when
    // the worker next reads it.
    FSettings += ALines;
    WriteFile(FDir / "ParametriTolvane.ini", "[CONFIG]\nPercorsoDatabase=utenti.fdb\n" + FSettings);
}

TPublicationEnv FakeWorld::Env() { return {FClock.get(), FDirectory.get(), FOpener.get(), FProcesses.get()}; }

std::unique_ptr<TDariziziRodorThread> FakeWorld::Prepared() {
    auto thread = std::make_unique<TDariziziRodorThread>(FDir / "ParametriTolvane.ini", FDir.Path(), Env());
    thread->Initialize();
    thread->LoadUsers();
    return thread;
}

std::string FakeWorld::Run(TDariziziRodorThread& AThread, size_t APasses) {
    auto previous = onSleep;
    onSleep = [&, previous](size_t ASleeps) {
        if (previous) previous(ASleeps);
        // The count belongs to the world, not to this call: a sleep made during the preparation
        // uses up one of APasses. After one such wait, a Run of 4 stops at the third sleep of its
        // own. The test's own callback runs first, so it still sees the last one.
        if (ASleeps >= APasses) AThread.Terminate();
    };
    FStarted = FJournal.size();
    std::string out = CaptureStdout([&] {
        AThread.Start();
        // Passes in the fake's time take no time: a worker that never waits for the clock is stuck.
        if (!AThread.WaitFor(std::chrono::seconds(20))) {
            ADD_FAILURE() << "the worker did not reach pass " << APasses << " in 20 s: it never waits for the clock,"
                          << " or waits for something that never comes";
            // From now on the clock moves at every wait, whatever is under way.
            FGaveUp = true;
            // A run that hangs without a limit would hold the stop for ever.
            Release();
            AThread.Terminate();
            AThread.WaitFor();
        }
    });
    onSleep = previous;
    return out;
}

FakeWorld::Journal FakeWorld::Entries(const std::string& APrefix) const {
    Journal entries;
    for (const auto& entry : FJournal) {
        // Only the start of the entry is compared, so a prefix ending in row 1 would also match
        // row 10.
        if (entry.rfind(APrefix, 0) == 0) entries.push_back(entry);
    }
    return entries;
}

std::chrono::milliseconds FakeWorld::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FClock->Now() - FClock->start);
}

}  // namespace sarvonite::test
