#include "publication/DariziziRodorConnection.h"

#include "database/BremDBUtility.h"

namespace sarvonite {

TDariziziRodorConnection::TDariziziRodorConnection()
    : FDatabase(std::make_unique<TIBDatabase>()), FTransaction(std::make_unique<TIBTransaction>()) {
    // One read-only read-committed transaction, kept open from poll to poll: no transaction
    // starts per poll, so the engine writes no page in any mode and a poll through a server is
    // one round trip. Read-only, Firebird 3 counts it committed from its start, so it holds
    // back no garbage collection; Firebird 4's read consistency does hold it back, and there
    // Renew ends it now and then. "rec_version" reads the last committed version of a row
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

namespace {

// Read consistency (isolation mode 4, Firebird 4 and later) keeps the transaction's snapshot
// from its start; the read-committed modes before it keep none.
bool IsReadConsistency(TIBDatabase& ADatabase, TIBTransaction& ATransaction) {
    TIBSQL query;
    query.SetDatabase(&ADatabase);
    query.SetTransaction(&ATransaction);
    query.SetSQL({"SELECT MON$ISOLATION_MODE FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION"});
    query.ExecQuery();
    const bool consistent = !query.Eof() && query.Fields(0).AsInteger() == 4;
    query.Close();
    return consistent;
}

}  // namespace

bool TDariziziRodorConnection::LoadLogs(TSarvoniteLogList& ATo) {
    try {
        if (!FTransaction->InTransaction()) FTransaction->StartTransaction();
        // Asked once per connection: the same server keeps the same mode.
        if (!FModeKnown) {
            FHoldsSnapshot = IsReadConsistency(*FDatabase, *FTransaction);
            FModeKnown = true;
        }
        return FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo);
    } catch (...) {
        EndAfterFailure();
        throw;
    }
}

void TDariziziRodorConnection::Renew() {
    if (!FHoldsSnapshot || !FTransaction->InTransaction()) return;
    try {
        // Nothing was written: a rollback ends it as a commit would, and never commits.
        FTransaction->Rollback();
    } catch (...) {
        EndAfterFailure();
        throw;
    }
}

// Whatever failed, the next poll starts clean: the transaction ends with its cursor, or, when
// even that fails, the connection, which is opened again. The client may report its own state
// first (a cursor it still counts open when the server has gone); when the rollback finds the
// connection lost, that loss is the cause worth telling.
void TDariziziRodorConnection::EndAfterFailure() {
    if (!FTransaction->InTransaction()) return;
    try {
        FTransaction->Rollback();
    } catch (const EIBInterBaseError& e) {
        Disconnect();
        if (e.ConnectionLost()) throw;
    } catch (const std::exception&) {
        Disconnect();
    }
}

}  // namespace sarvonite
