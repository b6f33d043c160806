#include "publication/DariziziRodorThread.h"

#include <algorithm>

#include "database/BremDBUtility.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Finally.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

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
    if (!FTransaction->InTransaction()) FTransaction->StartTransaction();
    try {
        return FSarvoniteLogAccess->LoadDaTrasferire(TTipoInvio::tiAlbum, ATo);
    } catch (...) {
        // Whatever failed, the next poll starts clean: the transaction ends with its cursor,
        // or, when even that fails, the connection, which the worker opens again.
        try {
            FTransaction->Rollback();
        } catch (const std::exception&) {
            Disconnect();
        }
        throw;
    }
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
void Say(const std::string& ALine, TLineKind AKind = TLineKind::Info) {
    try {
        Console::WriteLine(ALine, AKind);
    } catch (const std::exception&) {
    }
}

void SayFailure(const std::string& ALine) { Say(ALine, TLineKind::Failure); }

// The client's message on one line: each line break, CR LF or a lone CR or LF, one blank.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        line += AText[i] == '\r' || AText[i] == '\n' ? ' ' : AText[i];
    }
    return line;
}

// A failure as the worker's lines show it: its class and its message, on one line.
std::string Reason(const std::exception& AError) { return ClassNameOf(AError) + ": " + OneLine(MessageOf(AError)); }

// A whole number of seconds, at least one; nothing else.
std::optional<std::chrono::seconds> ParseSeconds(const std::string& AText) {
    if (AText.empty() || AText.size() > 9 || AText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long value = std::stol(AText);
    if (value < 1) return std::nullopt;
    return std::chrono::seconds(value);
}

std::string Reason(const std::exception_ptr& AFailure) {
    try {
        std::rethrow_exception(AFailure);
    } catch (const std::exception& e) {
        return Reason(e);
    } catch (...) {
        return "Exception: ?";
    }
}

std::string UserLine(int32_t ACode, const std::string& AWhat) { return "Utente " + std::to_string(ACode) + " " + AWhat; }

}  // namespace

bool TDariziziRodorThread::RunPass() {
    if (FToolFailing && !ToolStartable()) return true;
    for (const auto& item : FPollingList) {
        TSarvoniteLogList logs;
        if (ReadEntry(*item, logs)) {
            for (const auto& log : logs) {
                // The other rows would fail the same way.
                if (!PublishLog(*item->User(), *log)) return true;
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
            health.reason.clear();
            Say("Archivio " + archive.DatabaseName() + " di nuovo raggiungibile");
        }
        return found;
    } catch (const std::exception& e) {
        ALogs.clear();
        const auto* clientError = dynamic_cast<const EIBInterBaseError*>(&e);
        if (clientError && clientError->ConnectionLost()) archive.Disconnect();
        const std::string reason = Reason(e);
        if (!health.failing || reason != health.reason) {
            health.failing = true;
            health.reason = reason;
            SayFailure("Archivio " + archive.DatabaseName() + " non raggiungibile: " + reason);
        }
        return false;
    }
}

void TDariziziRodorThread::Execute() {
    FInWorker = true;
    try {
        do {
            ReloadWhenDue();
            if (!RunPass()) return;
            FClock.Sleep(Pause);
        } while (!Terminated());
    } catch (const std::exception& e) {
        // Not an archive's failure (those are met in the pass): publishing stops for good, and
        // says so once, since the program still waits for ESC.
        Terminate();
        SayFailure(Reason(e));
    }
}

bool TDariziziRodorThread::PublishLog(const TDariziziRodorUser& AUser, const TSarvoniteLogData& ALog) {
    FExeFacade->SetUtente(AUser.IdUtente());
    FExeFacade->SetDitta(AUser.Ditta());
    FExeFacade->SetTipoOperazione(TTipoOperazione::toPubblicaFoto);
    FExeFacade->SetId(ALog.Id());
    FPublishing = true;
    try {
        TryFinally([&] { FExeFacade->Execute(); }, [&] { FPublishing = false; });
    } catch (const EDariziziRodorStartError& e) {
        ToolFailed(e.Reason().ErrorCode());
        return false;
    } catch (...) {
        // A failed run leaves the row pending: it is handed out again at the next pass.
    }
    return true;
}

// Checked before each pass while the tool cannot be started, so that no command line is
// printed for a run that cannot happen.
bool TDariziziRodorThread::ToolStartable() {
    try {
        FExeFacade->CheckStartable();
    } catch (const EOSError& e) {
        ToolFailed(e.ErrorCode());
        return false;
    }
    FToolFailing = false;
    Say("Strumento " + FExeFacade->FileName() + " di nuovo avviabile");
    return true;
}

void TDariziziRodorThread::ToolFailed(int AErrorCode) {
    if (FToolFailing && AErrorCode == FToolError) return;
    FToolFailing = true;
    FToolError = AErrorCode;
    SayFailure("Strumento " + FExeFacade->FileName() + " non avviabile: " + Reason(EOSError::FromCode(AErrorCode)));
}

void TDariziziRodorThread::Initialize() {
    ConnectUserDatabase();
    FExeFacade->Check();
    FCanPublish = true;
}

void TDariziziRodorThread::ConnectUserDatabase() {
    if (!FileExists(FIniFile)) throw Exception("File \"" + FIniFile + "\" non trovato");
    // Read as empty, an unreadable file would look like settings naming no database.
    try {
        CheckReadable(FIniFile);
    } catch (const EOSError& e) {
        throw Exception("File \"" + FIniFile + "\" non leggibile\r\n" + e.Message());
    }
    FUserDatabase.LoadFromIniFile(FIniFile, "CONFIG");
    const std::string interval = Trim(TIniFile(FIniFile).ReadString("CONFIG", ReloadIntervalKey, ""));
    if (!interval.empty()) {
        const auto seconds = ParseSeconds(interval);
        if (!seconds) {
            throw Exception("File \"" + FIniFile + "\": valore non valido per \"" + ReloadIntervalKey + "\": " + interval);
        }
        FReloadInterval = *seconds;
    }
    try {
        FBremUser->ConnettiDB(&FUserDatabase);
    } catch (const Exception& e) {
        // The worker keeps trying, silently while the reason stays: the database's server may
        // start after the service.
        FCanPublish = true;
        FUserDatabaseLost = true;
        FRosterFailure = Reason(e);
        throw Exception("Fallita connessione USER.FDB\r\n" + e.Message());
    }
}

void TDariziziRodorThread::ForEachWantedUser(const std::function<void(const TWantedUser&)>& AVisit) {
    FLeftOutNow.clear();
    for (int32_t code : FBremUser->LoadUserCodes()) {
        try {
            FBremUser->SetCodiceUtente(code);
        } catch (const std::exception& e) {
            // A row that cannot be read concerns that user only.
            const std::string line = UserLine(code, "escluso: " + Reason(e));
            if (NoteLeftOut(code, line)) SayFailure(line);
            continue;
        }
        if (AnsiUpperCase(FBremUser->GetParamSoftDes("SARVONITE")) != "ATTIVO") continue;
        std::string archivio = FBremUser->GetParamSoftDes("Archivio");
        // An enabled user without an archive names none: nothing to publish, nothing failed.
        if (archivio.empty()) continue;
        AVisit({FBremUser->CodiceUtente(), FBremUser->DittaUtente(), archivio});
    }
}

std::vector<TDariziziRodorThread::TOpenedUser> TDariziziRodorThread::OpenUsers(
    const std::vector<TWantedUser>& AWanted) {
    std::vector<std::string> names;
    for (const TWantedUser& wanted : AWanted) names.push_back(wanted.archivio);
    std::vector<TOpening> openings = FArchives.OpenEach(names);
    std::vector<TOpenedUser> users(AWanted.size());
    for (size_t i = 0; i < AWanted.size(); ++i) {
        const TWantedUser& wanted = AWanted[i];
        if (openings[i].failure) {
            // An archive that cannot be opened leaves its user out, and it is tried again later.
            const std::string line = UserLine(wanted.code, "escluso: archivio " + wanted.archivio +
                                                               " non apribile: " + Reason(openings[i].failure));
            if (NoteLeftOut(wanted.code, line)) users[i].say = line;
            continue;
        }
        auto user = std::make_unique<TDariziziRodorUser>();
        user->SetIdUtente(wanted.code);
        user->SetDitta(wanted.ditta);
        user->SetArchivio(wanted.archivio);
        user->SetConnection(AddConnection(user.get(), std::move(openings[i].archive)));
        users[i].user = std::move(user);
    }
    return users;
}

bool TDariziziRodorThread::NoteLeftOut(int32_t ACode, const std::string& ALine) {
    FLeftOutNow[ACode] = ALine;
    const auto said = FLeftOut.find(ACode);
    // Before the start the program shows the roster first, then these lines (LeftOut).
    return FInWorker && (said == FLeftOut.end() || said->second != ALine);
}

std::vector<std::string> TDariziziRodorThread::LeftOut() const {
    std::vector<std::string> lines;
    for (const auto& [code, line] : FLeftOut) lines.push_back(line);
    return lines;
}

// The users are read first, then their archives opened together. A failure to read keeps the
// users read before it, and the roster is read again as soon as the user database is retried.
void TDariziziRodorThread::LoadUsers() {
    std::vector<TWantedUser> wanted;
    std::exception_ptr failure;
    try {
        ForEachWantedUser([&](const TWantedUser& AWanted) { wanted.push_back(AWanted); });
    } catch (...) {
        failure = std::current_exception();
        FUserDatabaseLost = true;
    }
    for (auto& opened : OpenUsers(wanted)) {
        if (opened.user) FUsers.push_back(std::move(opened.user));
    }
    if (failure) std::rethrow_exception(failure);
    FLeftOut = std::move(FLeftOutNow);
}

TArchive* TDariziziRodorThread::AddConnection(TDariziziRodorUser* AUser, std::unique_ptr<TArchive> AConnection) {
    for (TArchive* existing : FConnections) {
        if (AConnection->SameDatabase(*existing)) return existing;
    }
    TArchive* added = AConnection.get();
    FComponent->Connections.push_back(std::move(AConnection));
    FConnections.push_back(added);
    FPollingList.push_back(std::make_unique<TPollingListItem>(AUser, added));
    return added;
}

// A shorter reading interval brings the next try nearer too.
std::chrono::milliseconds TDariziziRodorThread::UserDatabaseRetry() const {
    return std::min<std::chrono::milliseconds>(ReconnectInterval, FReloadInterval);
}

void TDariziziRodorThread::ReloadWhenDue() {
    const auto now = FClock.Now();
    if (!FNextReload) {
        // The first pass: the roster has just been read, or the user database just failed.
        FNextReload = now + (FUserDatabaseLost ? UserDatabaseRetry() : FReloadInterval);
    }
    const bool asked = FReloadRequested.exchange(false);
    if (!asked && now < *FNextReload) return;
    try {
        if (FUserDatabaseLost) FBremUser->ConnettiDB(&FUserDatabase);
        FUserDatabaseLost = false;
        ReloadRoster();
        FRosterFailure.clear();
        FNextReload = now + FReloadInterval;
    } catch (const std::exception& e) {
        // The roster stays as it is; the user database is connected again at the next try.
        FUserDatabaseLost = true;
        FNextReload = now + UserDatabaseRetry();
        const std::string reason = Reason(e);
        if (reason != FRosterFailure) SayFailure("Utenti non aggiornati: " + reason);
        FRosterFailure = reason;
    }
}

// The users read first, then the changes made: a failure to read leaves the roster whole.
// Users dropped are said first, then those added, each in the order of their codes.
void TDariziziRodorThread::ReloadRoster() {
    std::vector<TWantedUser> wanted;
    ForEachWantedUser([&](const TWantedUser& AWanted) { wanted.push_back(AWanted); });
    std::vector<std::unique_ptr<TDariziziRodorUser>> same(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        auto found = std::find_if(FUsers.begin(), FUsers.end(), [&](const auto& AUser) {
            return AUser && AUser->IdUtente() == wanted[i].code && AUser->Ditta() == wanted[i].ditta &&
                   AUser->Archivio() == wanted[i].archivio;
        });
        if (found != FUsers.end()) same[i] = std::move(*found);
    }
    for (const auto& user : FUsers) {
        if (user) Say(UserLine(user->IdUtente(), "rimosso, ditta " + user->Ditta()));
    }
    std::vector<TWantedUser> added;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (!same[i]) added.push_back(wanted[i]);
    }
    std::vector<TOpenedUser> opened = OpenUsers(added);
    TDariziziRodorUserList roster;
    for (size_t i = 0, next = 0; i < wanted.size(); ++i) {
        if (!same[i]) {
            TOpenedUser& user = opened[next++];
            if (user.user) Say(UserLine(wanted[i].code, "aggiunto, ditta " + wanted[i].ditta));
            else if (!user.say.empty()) SayFailure(user.say);
            same[i] = std::move(user.user);
        }
        if (same[i]) roster.push_back(std::move(same[i]));
    }
    FLeftOut = std::move(FLeftOutNow);
    // The users dropped go only now: until the polling list is made again, it names them.
    FUsers.swap(roster);
    RebuildPollingList();
}

void TDariziziRodorThread::RebuildPollingList() {
    std::map<TArchive*, TArchiveHealth> health;
    for (const auto& item : FPollingList) health[item->Connection()] = item->Health();
    FPollingList.clear();
    std::vector<TArchive*> connections;
    for (TArchive* connection : FConnections) {
        auto first = std::find_if(FUsers.begin(), FUsers.end(),
                                  [&](const auto& AUser) { return AUser->Connection() == connection; });
        if (first == FUsers.end()) continue;
        connections.push_back(connection);
        FPollingList.push_back(std::make_unique<TPollingListItem>(first->get(), connection));
        FPollingList.back()->Health() = health[connection];
    }
    FConnections = connections;
    std::erase_if(FComponent->Connections, [&](const std::unique_ptr<TArchive>& AConnection) {
        return std::find(connections.begin(), connections.end(), AConnection.get()) == connections.end();
    });
}

}  // namespace sarvonite
