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

bool TDariziziRodorConnection::LoadLogs(TSarvoniteLogList& ATo) {
    FTransaction->StartTransaction();
    return TryFinally([&] { return FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo); },
                      [&] { FTransaction->Rollback(); });
}

TDariziziRodorThread::TDariziziRodorThread(const std::string& AIniFile, const std::string& AToolFolder,
                                           const TPublicationEnv& AEnv)
    : FIniFile(AIniFile),
      FClock(AEnv.Clock ? *AEnv.Clock : SystemClock()),
      FArchives(AEnv.Archives ? *AEnv.Archives : DatabaseArchives()) {
    FComponent = std::make_unique<TComponent>();
    if (!AEnv.Directory) FComponent->BremUser = NewBremUserDirectory();
    FBremUser = AEnv.Directory ? AEnv.Directory : FComponent->BremUser.get();
    FComponent->ExeFacade = std::make_unique<TDariziziRodorFacade>(
        AToolFolder, AEnv.Processes ? *AEnv.Processes : SystemProcesses());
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

// The client's message on one line: each line break, CR LF or a lone CR or LF, one blank.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        line += AText[i] == '\r' || AText[i] == '\n' ? ' ' : AText[i];
    }
    return line;
}

}  // namespace

bool TDariziziRodorThread::RunPass() {
    for (const auto& item : FPollingList) {
        TSarvoniteLogList logs;
        if (ReadEntry(*item, logs)) {
            for (const auto& log : logs) {
                PublishLog(*item->User(), *log);
                if (Terminated()) return false;
            }
        }
        if (Terminated()) return false;
    }
    return true;
}

// A failure concerns its archive only, and its rows wait for a read that succeeds. A
// connection that the server or the network ended is reopened, at most once every
// ReconnectInterval, so that a dead server does not slow every pass by its time-out.
bool TDariziziRodorThread::ReadEntry(TPollingListItem& AItem, TSarvoniteLogList& ALogs) {
    TArchive& archive = *AItem.Connection();
    TArchiveHealth& health = AItem.Health();
    try {
        if (!archive.Connected()) {
            const auto now = FClock.Now();
            if (now < health.nextReconnect) return false;
            health.nextReconnect = now + ReconnectInterval;
            archive.Reconnect();
        }
        const bool found = archive.LoadLogs(ALogs);
        if (health.failing) {
            health.failing = false;
            Say("Archivio " + archive.DatabaseName() + " di nuovo raggiungibile");
        }
        return found;
    } catch (const std::exception& e) {
        ALogs.clear();
        const auto* clientError = dynamic_cast<const EIBInterBaseError*>(&e);
        if (clientError && clientError->ConnectionLost()) archive.Disconnect();
        if (!health.failing) {
            health.failing = true;
            Say("Archivio " + archive.DatabaseName() + " non raggiungibile: " + ClassNameOf(e) + ": " +
                OneLine(MessageOf(e)));
        }
        return false;
    }
}

void TDariziziRodorThread::Execute() {
    try {
        do {
            if (!RunPass()) return;
            FClock.Sleep(Pause);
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

void TDariziziRodorThread::LoadUsers() {
    for (int32_t code : FBremUser->LoadUserCodes()) {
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

TArchive* TDariziziRodorThread::AddConnection(TDariziziRodorUser* AUser, const std::string& AFileName) {
    try {
        std::unique_ptr<TArchive> connection = FArchives.Open(AFileName);
        for (TArchive* existing : FConnections) {
            if (connection->SameDatabase(*existing)) return existing;
        }
        TArchive* added = connection.get();
        FComponent->Connections.push_back(std::move(connection));
        FConnections.push_back(added);
        FPollingList.push_back(std::make_unique<TPollingListItem>(AUser, added));
        return added;
    } catch (const std::exception&) {
        // An archive that cannot be opened drops its user only.
        return nullptr;
    }
}

}  // namespace sarvonite
