#include "publication/DariziziRodorConnection.h"

#include "database/BremDBUtility.h"

namespace sarvonite {

TDariziziRodorConnection::TDariziziRodorConnection()
    : FDatabase(std::make_unique<TIBDatabase>()), FTransaction(std::make_unique<TIBTransaction>()) {
    // One read-only read-committed transaction, kept open from poll to poll: no transaction
    // starts per poll, so the engine writes no page in any mode and a poll through a server is
    // one round trip. Read-only, the engine counts it committed from its start, so it holds
    // back no garbage collection; "rec_version" reads the last committed version of a row
    // that another transaction is changing, without waiting or conflicting.
    FTransaction->SetParams({"read_committed", "rec_version", "nowait", "read"});
    FTransaction->SetDefaultDatabase(FDatabase.get());
    FSarvoniteLogAccess = std::make_unique<TSarvoniteLogAccess>();
    FSarvoniteLogAccess->SetDatabase(FDatabase.get());
    FSarvoniteLogAccess->SetTransaction(FTransaction.get());
}

TDariziziRodorConnection::~TDariziziRodorConnection() {
    // Closed first, which rolls the open transaction back: one left active would be committed
    // when it goes, and the archive is never committed to.
    Disconnect();
    FSarvoniteLogAccess.reset();
    FTransaction.reset();
    FDatabase.reset();
}

void TDariziziRodorConnection::Connect(const std::string& AFileName) { ConnectDatabaseFile(*FDatabase, AFileName); }

void TDariziziRodorConnection::Disconnect() {
    try {
        FDatabase->Close();
    } catch (const std::exception&) {
        // A lost connection cannot be closed cleanly; it ends closed all the same.
    }
}

bool TDariziziRodorConnection::LoadLogs(TSarvoniteLogList& ATo) {
    if (!FTransaction->InTransaction()) FTransaction->StartTransaction();
    try {
        return FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo);
    } catch (...) {
        // Whatever failed, the next poll starts clean: the transaction ends with its cursor,
        // or, when even that fails, the connection, which is opened again.
        try {
            FTransaction->Rollback();
        } catch (const std::exception&) {
            Disconnect();
        }
        throw;
    }
}

}  // namespace sarvonite
