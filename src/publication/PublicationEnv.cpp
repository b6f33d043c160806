#include "publication/PublicationEnv.h"

#include <thread>

#include "database/BremUser.h"
#include "publication/DariziziRodorThread.h"

namespace sarvonite {

namespace {

class TSystemClock : public TClock {
public:
    TTimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds ADuration) override { std::this_thread::sleep_for(ADuration); }
};

class TDatabaseArchives : public TArchiveOpener {
public:
    std::unique_ptr<TArchive> Open(const std::string& AFileName) override {
        auto connection = std::make_unique<TDariziziRodorConnection>();
        connection->Connect(AFileName);
        return connection;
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
