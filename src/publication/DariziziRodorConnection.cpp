#include "publication/DariziziRodorConnection.h"

#include "database/BremDBUtility.h"

namespace sarvonite {

TDariziziRodorConnection::TDariziziRodorConnection()
    : FDatabase(std::make_unique<TIBDatabase>()), FTransaction(std::make_unique<TIBTransaction>()) {
    // One read-only read-committed transaction, kept open from poll to poll: no transaction
    // starts per poll, so the engine writes no page in any mode and a poll through a server is
    // one round trip. Read-only, Firebird 3 counts it committed from its start, so it holds
    // back no one else's garbage collection, but it collects no garbage newer than its start
    // itself; Firebird 4's read consistency holds everyone's back. Renew ends it now and then.
    // "rec_version" reads the last committed version of a row that another transaction is
    // changing, without waiting or conflicting.
    FTransaction->SetParams({"read_committed", "rec_version", "nowait", "read"});
    FTransaction->SetDefaultDatabase(FDatabase.get());
    NewAccess();
}

void TDariziziRodorConnection::NewAccess() {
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
    try {
        if (!FTransaction->InTransaction()) FTransaction->StartTransaction();
        return FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo);
    } catch (...) {
        EndAfterFailure();
        throw;
    }
}

void TDariziziRodorConnection::Renew() {
    if (!FTransaction->InTransaction()) return;
    try {
        // Nothing was written: a rollback ends it as a commit would, and never commits.
        FTransaction->Rollback();
        // The poll's statement is prepared again too: one that fetched many rows (while a
        // burst was pending and being marked) stays several times slower than a new one
        // (embedded, 0.03 ms a poll against 0.007, measured).
        NewAccess();
    } catch (...) {
        EndAfterFailure();
        throw;
    }
}

namespace {

// Whether the exception being handled is the client's word that the connection is gone.
bool HandlingLostConnection() {
    try {
        throw;
    } catch (const EIBInterBaseError& e) {
        return e.ConnectionLost();
    } catch (...) {
        return false;
    }
}

}  // namespace

// Whatever failed, the next poll starts clean: the transaction ends with its cursor, or, when
// even that fails, the connection, which is opened again. The client may report its own state
// first (a cursor it still counts open when the server has gone); when the rollback finds the
// connection lost, that loss is the cause worth telling.
void TDariziziRodorConnection::EndAfterFailure() {
    if (!FTransaction->InTransaction()) return;
    // Asked before the rollback: within its handler, the exception handled is the rollback's.
    const bool lossSaid = HandlingLostConnection();
    try {
        FTransaction->Rollback();
    } catch (const EIBInterBaseError& e) {
        Disconnect();
        if (e.ConnectionLost() && !lossSaid) throw;
    } catch (const std::exception&) {
        Disconnect();
    }
}

}  // namespace sarvonite
