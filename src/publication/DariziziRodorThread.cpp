#include "publication/DariziziRodorThread.h"

#include "database/BremDBUtility.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Finally.h"
#include "platform/Text.h"

namespace sarvonite {

TDariziziRodorConnection::TDariziziRodorConnection()
    : FDatabase(std::make_unique<TIBDatabase>()), FTransaction(std::make_unique<TIBTransaction>()) {
    // A snapshot that only reads: the engine then writes nothing to the archive at its start,
    // where a read-write one rewrites the database header page on every poll.
    FTransaction->SetParams({"concurrency", "nowait", "read"});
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

void TDariziziRodorConnection::Connect(const std::string& AFileName) {
    FFileName = AFileName;
    ConnectDatabaseFile(*FDatabase, AFileName);
}

void TDariziziRodorConnection::Disconnect() {
    try {
        FDatabase->Close();
    } catch (const std::exception&) {
        // A lost connection cannot be closed cleanly; it ends closed all the same.
    }
}

void TDariziziRodorConnection::Reconnect() { ConnectDatabaseFile(*FDatabase, FFileName); }

bool TDariziziRodorConnection::SameDatabase(const TDariziziRodorConnection& AFrom) const {
    return FDatabase->DatabaseName() == AFrom.FDatabase->DatabaseName();
}

bool TDariziziRodorConnection::LoadLogs(TSarvoniteLogList& ATo) {
    FTransaction->StartTransaction();
    return TryFinally([&] { return FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo); },
                      [&] { FTransaction->Rollback(); });
}

TDariziziRodorThread::TDariziziRodorThread(const std::string& AIniFile, const std::string& AToolFolder)
    : FIniFile(AIniFile) {
    FComponent = std::make_unique<TComponent>();
    FComponent->BremUser = std::make_unique<TBremUser>();
    FBremUser = FComponent->BremUser.get();
    FComponent->ExeFacade = std::make_unique<TDariziziRodorFacade>(AToolFolder);
    FExeFacade = FComponent->ExeFacade.get();
}

TDariziziRodorThread::~TDariziziRodorThread() {
    // The worker must be gone before what it uses.
    Terminate();
    WaitFor();
    FPollingList.clear();
    FConnections.clear();
    FUsers.clear();
    FComponent.reset();
}

namespace {

// A console line of the worker; a console that cannot be written has no one to tell.
void Say(const std::string& ALine) {
    try {
        Console::WriteLine(ALine);
    } catch (const std::exception&) {
    }
}

std::string OneLine(std::string AText) {
    for (char& c : AText) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return AText;
}

}  // namespace

bool TDariziziRodorThread::RunPass() {
    for (size_t i = 0; i < FPollingList.size(); ++i) {
        const TPollingListItem& item = *FPollingList[i];
        TSarvoniteLogList logs;
        if (ReadEntry(*item.Connection(), FHealth[i], logs)) {
            for (const auto& log : logs) {
                PublishLog(*item.User(), *log);
                if (Terminated()) return false;
            }
        }
        if (Terminated()) return false;
    }
    return true;
}

// A failure concerns its archive only, and its rows wait for a read that succeeds. A
// connection that the server or the network ended is reopened, at most once every
// FReconnectInterval, so that a dead server does not slow every pass by its time-out.
bool TDariziziRodorThread::ReadEntry(TDariziziRodorConnection& AConnection, TArchiveHealth& AHealth,
                                     TSarvoniteLogList& ALogs) {
    try {
        if (!AConnection.Connected()) {
            const auto now = std::chrono::steady_clock::now();
            if (now < AHealth.nextReconnect) return false;
            AHealth.nextReconnect = now + FReconnectInterval;
            AConnection.Reconnect();
        }
        const bool found = AConnection.LoadLogs(ALogs);
        if (AHealth.failing) {
            AHealth.failing = false;
            Say("Archivio " + AConnection.Database().DatabaseName() + " di nuovo raggiungibile");
        }
        return found;
    } catch (const std::exception& e) {
        ALogs.clear();
        const auto* clientError = dynamic_cast<const EIBInterBaseError*>(&e);
        if (clientError && clientError->ConnectionLost()) AConnection.Disconnect();
        if (!AHealth.failing) {
            AHealth.failing = true;
            Say("Archivio " + AConnection.Database().DatabaseName() + " non raggiungibile: " + ClassNameOf(e) + ": " +
                OneLine(MessageOf(e)));
        }
        return false;
    }
}

void TDariziziRodorThread::Execute() {
    try {
        do {
            if (!RunPass()) return;
            Sleep(Pause);
        } while (!Terminated());
    } catch (const std::exception& e) {
        // Not an archive's failure (those are met in the pass): publishing stops for good, and
        // says so once, since the program still waits for ESC.
        Terminate();
        Say(ClassNameOf(e) + ": " + MessageOf(e));
    }
}

void TDariziziRodorThread::PublishLog(const TDariziziRodorUser& AUser, const TSarvoniteLogData& ALog) {
    FExeFacade->SetUtente(AUser.IdUtente());
    FExeFacade->SetDitta(AUser.Ditta());
    FExeFacade->SetTipoOperazione(TTipoOperazione::toPubblicaFoto);
    FExeFacade->SetId(ALog.Id());
    try {
        FExeFacade->Execute();
    } catch (...) {
        // A failed run leaves the row pending: it is handed out again at the next pass.
    }
}

void TDariziziRodorThread::Initialize() {
    ConnectUserDatabase();
    FExeFacade->Check();
}

void TDariziziRodorThread::ConnectUserDatabase() {
    if (!FileExists(FIniFile)) throw Exception("File \"" + FIniFile + "\" non trovato");
    // Read as empty, an unreadable file would look like settings naming no database.
    try {
        CheckReadable(FIniFile);
    } catch (const EOSError& e) {
        throw Exception("File \"" + FIniFile + "\" non leggibile\r\n" + e.Message());
    }
    TDBConnectionInfo info;
    info.LoadFromIniFile(FIniFile, "CONFIG");
    try {
        FBremUser->ConnettiDB(&info);
    } catch (const Exception& e) {
        throw Exception("Fallita connessione USER.FDB\r\n" + e.Message());
    }
}

std::vector<int32_t> TDariziziRodorThread::LoadUserCodes() {
    std::vector<int32_t> codes;
    RunReadQuery(
        FBremUser->DBUser(), {"SELECT CODICE FROM UTENTI ORDER BY CODICE"}, [](TIBSQL&) {},
        [&](TIBSQL& AQuery) {
            for (; !AQuery.Eof(); AQuery.Next()) codes.push_back(AQuery.Fields(0).AsInteger());
        });
    return codes;
}

void TDariziziRodorThread::LoadUsers() {
    for (int32_t code : LoadUserCodes()) {
        try {
            FBremUser->SetCodiceUtente(code);
        } catch (const std::exception&) {
            // A row that cannot be read concerns that user only.
            continue;
        }
        if (AnsiUpperCase(FBremUser->GetParamSoftDes("SARVONITE")) != "ATTIVO") continue;
        std::string archivio = FBremUser->GetParamSoftDes("Archivio");
        // An enabled user without an archive concerns that user only.
        if (archivio.empty()) continue;
        auto user = std::make_unique<TDariziziRodorUser>();
        user->SetIdUtente(FBremUser->CodiceUtente());
        user->SetDitta(FBremUser->DittaUtente());
        user->SetConnection(AddConnection(user.get(), archivio));
        if (user->Connection()) FUsers.push_back(std::move(user));
    }
}

TDariziziRodorConnection* TDariziziRodorThread::AddConnection(TDariziziRodorUser* AUser, const std::string& AFileName) {
    try {
        auto connection = std::make_unique<TDariziziRodorConnection>();
        connection->Connect(AFileName);
        for (TDariziziRodorConnection* existing : FConnections) {
            if (connection->SameDatabase(*existing)) return existing;
        }
        TDariziziRodorConnection* added = connection.get();
        FComponent->Connections.push_back(std::move(connection));
        FConnections.push_back(added);
        FPollingList.push_back(std::make_unique<TPollingListItem>(AUser, added));
        FHealth.emplace_back();
        return added;
    } catch (const std::exception&) {
        // An archive that cannot be opened drops its user only.
        return nullptr;
    }
}

}  // namespace sarvonite
