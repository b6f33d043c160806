#include "publication/DariziziRodorThread.h"

#include "database/BremDBUtility.h"

namespace sarvonite {

TDariziziRodorConnection::TDariziziRodorConnection()
    : FDatabase(std::make_unique<TIBDatabase>()), FTransaction(std::make_unique<TIBTransaction>()) {
    FTransaction->SetParams({"concurrency", "nowait"});
    FTransaction->SetDefaultDatabase(FDatabase.get());
    FSarvoniteLogAccess = std::make_unique<TSarvoniteLogAccess>();
    FSarvoniteLogAccess->SetDatabase(FDatabase.get());
    FSarvoniteLogAccess->SetTransaction(FTransaction.get());
}

TDariziziRodorConnection::~TDariziziRodorConnection() {
    FSarvoniteLogAccess.reset();
    FTransaction.reset();
    FDatabase.reset();
}

void TDariziziRodorConnection::Connect(const std::string& AFileName) { ConnectDatabaseFile(*FDatabase, AFileName); }

bool TDariziziRodorConnection::SameDatabase(const TDariziziRodorConnection& AFrom) const {
    return FDatabase->DatabaseName() == AFrom.FDatabase->DatabaseName();
}

bool TDariziziRodorConnection::LoadLogs(TSarvoniteLogList& ATo) {
    FTransaction->StartTransaction();
    bool found;
    try {
        found = FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo);
    } catch (...) {
        FTransaction->Rollback();
        throw;
    }
    FTransaction->Rollback();
    return found;
}

}  // namespace sarvonite
