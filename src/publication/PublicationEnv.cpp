#include "publication/PublicationEnv.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "database/BremDBUtility.h"
#include "database/BremUser.h"
#include "publication/DariziziRodorConnection.h"

namespace sarvonite {

namespace {

class TSystemClock : public TClock {
public:
    TTimePoint Now() override { return std::chrono::steady_clock::now(); }
    void WaitUntil(TWakeup& AWakeup, TTimePoint ADeadline) override {
        std::unique_lock<std::mutex> guard(AWakeup.Lock);
        AWakeup.Changed.wait_until(guard, ADeadline, [&] { return AWakeup.IsSet; });
        AWakeup.IsSet = false;
    }
};

// How many archives of servers are opened at once.
constexpr size_t OpeningThreads = 16;

TOpening OpeningOf(TArchiveOpener& AOpener, const std::string& AFileName) {
    TOpening opening;
    try {
        opening.archive = AOpener.Open(AFileName);
    } catch (...) {
        opening.failure = std::current_exception();
    }
    return opening;
}

// Runs AWork on a thread of its own, left to end by itself; here when no thread can be had.
void Beside(std::function<void()> AWork) {
    try {
        std::thread(AWork).detach();
    } catch (const std::system_error&) {
        AWork();
    }
}

class TDatabaseArchives : public TArchiveOpener {
public:
    std::unique_ptr<TArchive> Open(const std::string& AFileName) override {
        auto connection = std::make_unique<TDariziziRodorConnection>();
        connection->Connect(AFileName);
        return connection;
    }

    // Through a server an opening mostly waits for the network and the server, so a few at a
    // time are quicker; the embedded engine opens one database at a time whatever the threads,
    // which would only contend, so those are opened in turn. A silent server holds only the
    // threads that wait for it, up to the connection's time-out.
    void OpenEach(const std::vector<std::string>& AFileNames, const TOpened& ADone) override {
        struct TJob {
            std::vector<std::string> names;
            TOpened done;
            std::vector<size_t> served;
            std::atomic<size_t> next{0};
        };
        auto job = std::make_shared<TJob>();
        job->names = AFileNames;
        job->done = ADone;
        std::vector<size_t> local;
        for (size_t i = 0; i < AFileNames.size(); ++i) (ThroughServer(AFileNames[i]) ? job->served : local).push_back(i);
        if (!local.empty()) {
            Beside([this, job, local] {
                for (size_t i : local) job->done(i, OpeningOf(*this, job->names[i]));
            });
        }
        for (size_t t = 0; t < std::min(OpeningThreads, job->served.size()); ++t) {
            Beside([this, job] {
                for (size_t i = job->next++; i < job->served.size(); i = job->next++) {
                    job->done(job->served[i], OpeningOf(*this, job->names[job->served[i]]));
                }
            });
        }
    }
};

class TBremUserDirectory : public TUserDirectory {
public:
    void ConnettiDB(PDBConnectionInfo AInfo) override { FBremUser.ConnettiDB(AInfo); }

    std::vector<int32_t> LoadUserCodes() override {
        std::vector<int32_t> codes;
        RunReadQuery(
            FBremUser.DBUser(), {"SELECT CODICE FROM UTENTI ORDER BY CODICE"}, [](TIBSQL&) {},
            [&](TIBSQL& AQuery) {
                for (; !AQuery.Eof(); AQuery.Next()) codes.push_back(AQuery.Fields(0).AsInteger());
            });
        return codes;
    }

    void SetCodiceUtente(int32_t AValue) override { FBremUser.SetCodiceUtente(AValue); }
    int32_t CodiceUtente() const override { return FBremUser.CodiceUtente(); }
    std::string DittaUtente() const override { return FBremUser.DittaUtente(); }
    std::string GetParamSoftDes(const std::string& ANome) override { return FBremUser.GetParamSoftDes(ANome); }

private:
    TBremUser FBremUser;
};

}  // namespace

void TWakeup::Set() {
    std::lock_guard<std::mutex> guard(Lock);
    IsSet = true;
    Changed.notify_all();
}

void TArchiveOpener::OpenEach(const std::vector<std::string>& AFileNames, const TOpened& ADone) {
    for (size_t i = 0; i < AFileNames.size(); ++i) ADone(i, OpeningOf(*this, AFileNames[i]));
}

TClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}

TArchiveOpener& DatabaseArchives() {
    static TDatabaseArchives archives;
    return archives;
}

std::unique_ptr<TUserDirectory> NewBremUserDirectory() { return std::make_unique<TBremUserDirectory>(); }

}  // namespace sarvonite
