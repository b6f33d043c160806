#include "publication/PublicationEnv.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "database/BremDBUtility.h"
#include "database/BremUser.h"
#include "publication/DariziziRodorThread.h"

namespace sarvonite {

namespace {

class TSystemClock : public TClock {
public:
    TTimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds ADuration) override { std::this_thread::sleep_for(ADuration); }
};

// How many archives are opened at once.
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

class TDatabaseArchives : public TArchiveOpener {
public:
    std::unique_ptr<TArchive> Open(const std::string& AFileName) override {
        auto connection = std::make_unique<TDariziziRodorConnection>();
        connection->Connect(AFileName);
        return connection;
    }

    // Through a server an opening mostly waits for the network and the server, so a few at a
    // time are quicker; the embedded engine opens one database at a time whatever the threads,
    // which would only contend, so those are opened in turn. Each result goes to its name's place.
    std::vector<TOpening> OpenEach(const std::vector<std::string>& AFileNames) override {
        std::vector<TOpening> openings(AFileNames.size());
        std::vector<size_t> served, local;
        for (size_t i = 0; i < AFileNames.size(); ++i) (ThroughServer(AFileNames[i]) ? served : local).push_back(i);
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i = next++; i < served.size(); i = next++) {
                openings[served[i]] = OpeningOf(*this, AFileNames[served[i]]);
            }
        };
        std::vector<std::thread> threads;
        try {
            while (threads.size() < std::min(OpeningThreads, served.size())) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads then: this one shares the work once its own is done.
        }
        for (size_t i : local) openings[i] = OpeningOf(*this, AFileNames[i]);
        work();
        for (std::thread& thread : threads) thread.join();
        return openings;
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

std::vector<TOpening> TArchiveOpener::OpenEach(const std::vector<std::string>& AFileNames) {
    std::vector<TOpening> openings;
    for (const std::string& name : AFileNames) openings.push_back(OpeningOf(*this, name));
    return openings;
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
