#include "publication/DariziziRodorThread.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "database/BremDBUtility.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Service.h"
#include "platform/Text.h"
#include "publication/Say.h"

namespace sarvonite {

// What the threads beside the worker tell it, kept until it takes them. Shared with them, so
// that one left behind in a read or an opening still has where to put its news.
class TDariziziRodorThread::TNews : public TPollNews {
public:
    struct TOpenedArchive {
        std::string fileName;
        TPollingListItem* reopened;  // the lost archive it replaces; null for a user's
        TOpening opening;
    };

    void Found(TServerPoller& APoller, TPollingListItem& AItem, TSarvoniteLogList ALogs) override {
        Post([&] { found.push_back({&APoller, &AItem, std::move(ALogs)}); });
    }
    void PassEnded(TServerPoller& APoller) override {
        Post([&] { ended.push_back(&APoller); });
    }
    void Opened(TOpenedArchive AOpened) {
        Post([&] { opened.push_back(std::move(AOpened)); });
    }
    bool Stopping() const override { return stopping.load(); }

    TWakeup wakeup;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::deque<TFoundRows> found;
    std::vector<TServerPoller*> ended;
    std::deque<TOpenedArchive> opened;

private:
    template <class F>
    void Post(F AKeep) {
        {
            std::lock_guard<std::mutex> guard(lock);
            AKeep();
        }
        wakeup.Set();
    }
};

namespace {

// A whole number of seconds, at least AMinimum; nothing else.
std::optional<std::chrono::seconds> ParseSeconds(const std::string& AText, long AMinimum) {
    if (AText.empty() || AText.size() > 9 || AText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long value = std::stol(AText);
    if (value < AMinimum) return std::nullopt;
    return std::chrono::seconds(value);
}

std::string UserLine(int32_t ACode, const std::string& AWhat) { return "Utente " + std::to_string(ACode) + " " + AWhat; }

// What a thread left behind still uses is never freed, and stays reachable until the process ends.
template <class T>
void KeepToTheEnd(std::unique_ptr<T>& AThing) {
    static std::mutex lock;
    static auto* kept = new std::vector<void*>;
    std::lock_guard<std::mutex> guard(lock);
    kept->push_back(AThing.release());
}

}  // namespace

TDariziziRodorThread::TDariziziRodorThread(const std::string& AIniFile, const std::string& AToolFolder,
                                           const TPublicationEnv& AEnv)
    : FIniFile(AIniFile),
      FClock(AEnv.Clock ? *AEnv.Clock : SystemClock()),
      FArchives(AEnv.Archives ? *AEnv.Archives : DatabaseArchives()),
      FOwnDirectory(AEnv.Directory ? nullptr : NewBremUserDirectory()),
      FNews(std::make_shared<TNews>()),
      FRoster(AEnv.Directory ? *AEnv.Directory : *FOwnDirectory, FClock),
      FPublisher(AToolFolder, AEnv.Processes ? *AEnv.Processes : SystemProcesses(), FClock, FNews->wakeup),
      FStartedAt(FClock.Now()) {
    PublishStatus();
}

TDariziziRodorThread::~TDariziziRodorThread() {
    // The worker must be gone before what it uses.
    Terminate();
    WaitFor();
    if (LeftBehind()) {
        // What the threads left behind still hold is theirs until the process ends.
        for (auto& [server, group] : FGroups) {
            if (group.busy) KeepToTheEnd(group.poller);
        }
        for (auto& item : FPollingList) {
            if (item->InPass) KeepToTheEnd(item);
        }
    }
    FGroups.clear();
    FUsers.clear();
    FPollingList.clear();
}

// Openings of a worker that never ran may be under way too.
bool TDariziziRodorThread::LeftBehind() const { return FLeftBehind || FNews->wakeup.Underway() > 0; }

void TDariziziRodorThread::RequestReload() {
    FRoster.Request();
    FNews->wakeup.Set();
}

void TDariziziRodorThread::Terminate() {
    if (!Terminated()) FRanSinceStop = Publishing();
    TThread::Terminate();
    FNews->stopping = true;
    FNews->wakeup.Set();
    ShowState(TServiceState::Stopping, "");
}

// Its lines joined into one, as a monitor shows a reason.
void TDariziziRodorThread::ShowEnded(const std::string& AReason) {
    std::string reason = AReason;
    for (size_t at; (at = reason.find_first_of("\r\n")) != std::string::npos;) {
        const size_t end = reason.find_first_not_of("\r\n", at);
        reason.replace(at, end == std::string::npos ? std::string::npos : end - at, end == std::string::npos ? "" : ": ");
    }
    ShowState(TServiceState::Ended, reason);
}

void TDariziziRodorThread::Execute() {
    FInWorker = true;
    {
        std::lock_guard<std::mutex> guard(FStatusLock);
        if (FState == TServiceState::Loading) FState = TServiceState::Publishing;
    }
    try {
        PublishStatus();
        for (;;) {
            TakeNews();
            if (!FFound.empty()) {
                const bool handedOut = PublishNext();
                if (Terminated()) {
                    // Only a row handed out counts: those that wait for their pause are passed over.
                    if (handedOut) FRanSinceStop = true;
                    if (FRanSinceStop) break;
                }
                continue;
            }
            if (Terminated()) break;
            // A reading asked for (SIGUSR1) is one that the service manager hears of.
            const bool asked = FRoster.Requested();
            if (asked) TService::Notify("RELOADING=1");
            const uint64_t readings = FRoster.Readings() + FRoster.Failures();
            if (auto reading = FRoster.ReadWhenDue()) ApplyReading(*reading);
            if (FRoster.Readings() + FRoster.Failures() != readings) FStatusStale = true;
            if (asked) TService::Notify("READY=1");
            StartDuePasses();
            // Rows taken meanwhile go first: their poller waits for them, not for the clock.
            if (FFound.empty()) {
                if (FStatusStale) PublishStatus();
                FClock.WaitUntil(FNews->wakeup, NextDeadline());
            }
        }
    } catch (const std::exception& e) {
        // Not an archive's failure (those are met in the passes): publishing stops for good, and
        // says so once, since the program still waits for ESC.
        Terminate();
        SayFailure(Reason(e));
        ShowState(TServiceState::Ended, Reason(e));
    }
    StopBeside();
}

void TDariziziRodorThread::TakeNews() {
    std::deque<TFoundRows> found;
    std::vector<TServerPoller*> ended;
    std::deque<TNews::TOpenedArchive> opened;
    {
        std::lock_guard<std::mutex> guard(FNews->lock);
        found.swap(FNews->found);
        ended.swap(FNews->ended);
        opened.swap(FNews->opened);
    }
    // A poller whose rows wait for the publisher does nothing until they are handled.
    for (auto& rows : found) {
        FNews->wakeup.End();
        NoteFound(*rows.item, rows.logs);
        FGroups[rows.poller->Server()].waitStart = FClock.Now();
        FFound.push_back(std::move(rows));
    }
    for (TServerPoller* poller : ended) PassEnded(poller);
    for (auto& archive : opened) Opened(archive.fileName, archive.reopened, std::move(archive.opening));
    if (!opened.empty()) {
        RebuildPollingList();
    } else if (!ended.empty()) {
        ReleaseDropped();
    }
}

void TDariziziRodorThread::PassEnded(TServerPoller* APoller) {
    FNews->wakeup.End();
    TGroup& group = FGroups[APoller->Server()];
    group.busy = false;
    const auto now = FClock.Now();
    group.due = now + Pause;
    // A pass's reads: the time its rows waited for the publisher is the publisher's.
    const auto took = now - group.passStart - group.waited;
    group.lastPassEnd = now;
    group.lastPass = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    FPassDurations.Observe(std::chrono::duration<double>(took).count());
    FStatusStale = true;
    for (auto& item : FPollingList) {
        if (!item->InPass || item->Server() != APoller->Server()) continue;
        item->InPass = false;
        // A lost archive is opened again at the next pass, then at most once every ReconnectInterval.
        if (item->Lost() && item->NextReopen == TClock::TTimePoint{}) {
            item->NextReopen = now + Pause;
            item->ShownStale = true;
        }
    }
}

void TDariziziRodorThread::Opened(const std::string& AFileName, TPollingListItem* AReopened, TOpening AOpening) {
    FNews->wakeup.End();
    FStatusStale = true;
    if (AReopened) AReopened->Reopening = false;
    // A stop keeps nothing that opens now.
    if (Terminated()) return;
    if (AReopened) {
        if (AReopened->Dropped) return;
        AReopened->ShownStale = true;
        if (AOpening.failure) {
            AReopened->Failed(Reason(AOpening.failure));
            return;
        }
        AReopened->SetConnection(std::move(AOpening.archive));
        AReopened->NextReopen = {};
        ++FReconnects;
        return;
    }
    FOpening.erase(AFileName);
    // The users of the last reading that wait for this archive, in the order of their codes.
    std::vector<const TWantedUser*> waiting;
    for (const TWantedUser& wanted : FWanted) {
        if (wanted.archivio == AFileName && !InRoster(wanted.code)) waiting.push_back(&wanted);
    }
    if (waiting.empty()) return;
    if (AOpening.failure) {
        // Left out, and tried again at the next reading of the roster.
        for (const TWantedUser* wanted : waiting) {
            NoteLeftOut(wanted->code, UserLine(wanted->code, "escluso: archivio " + wanted->archivio +
                                                                 " non apribile: " + Reason(AOpening.failure)));
        }
        return;
    }
    // Archives whose names lead to one database share its connection; the second goes at once.
    TPollingListItem* item = nullptr;
    for (auto& open : FPollingList) {
        if (!open->Dropped && open->Connection()->SameDatabase(*AOpening.archive)) item = open.get();
    }
    if (!item) {
        FPollingList.push_back(std::make_unique<TPollingListItem>(nullptr, std::move(AOpening.archive), AFileName));
        item = FPollingList.back().get();
    }
    AOpening.archive.reset();
    for (const TWantedUser* wanted : waiting) {
        auto user = std::make_unique<TDariziziRodorUser>();
        user->SetIdUtente(wanted->code);
        user->SetDitta(wanted->ditta);
        user->SetArchivio(wanted->archivio);
        user->SetItem(item);
        auto at = std::find_if(FUsers.begin(), FUsers.end(), [&](const auto& AUser) { return AUser->IdUtente() > wanted->code; });
        FUsers.insert(at, std::move(user));
        FLeftOut.erase(wanted->code);
        if (FInWorker) Say(UserLine(wanted->code, "aggiunto, ditta " + wanted->ditta));
    }
}

bool TDariziziRodorThread::PublishNext() {
    TFoundRows& rows = FFound.front();
    TPollingListItem& item = *rows.item;
    // The rows of an archive that no user names any more are not handed out; those left pending
    // wait for their pause, and the others go on in their order.
    auto skipWaiting = [&] {
        while (!item.Dropped && rows.next < rows.logs.size() && !RowDue(item, rows.logs[rows.next]->Id())) ++rows.next;
    };
    skipWaiting();
    // A company that cannot reach the tool whole (a NUL would cut its argument there, and name
    // another company) holds back its user's rows, said once for each such company.
    if (!item.Dropped && rows.next < rows.logs.size() && item.User()->Ditta().find('\0') != std::string::npos) {
        const TDariziziRodorUser& user = *item.User();
        auto said = FUnpassable.find(user.IdUtente());
        if (said == FUnpassable.end() || said->second != user.Ditta()) {
            FUnpassable[user.IdUtente()] = user.Ditta();
            SayFailure(UserLine(user.IdUtente(), "non pubblicato: la sua ditta contiene un carattere NUL, che non "
                                                 "arriverebbe intero al programma; le sue righe restano in attesa"));
        }
        rows.next = rows.logs.size();
    }
    bool goOn = true;
    bool handedOut = false;
    if (!item.Dropped && rows.next < rows.logs.size()) {
        const int32_t id = rows.logs[rows.next++]->Id();
        // The other rows would fail the same way: the tool's failure ends the pass.
        goOn = Run(item, id);
        handedOut = true;
        if (goOn) RowRan(item, id);
        skipWaiting();
    }
    if (goOn && !item.Dropped && rows.next < rows.logs.size()) return handedOut;
    // Its pass goes on, or ends once the stop reaches its poller.
    TGroup& group = FGroups[rows.poller->Server()];
    group.waited += FClock.Now() - group.waitStart;
    FNews->wakeup.Begin();
    if (!Terminated()) rows.poller->Handled(goOn);
    FFound.pop_front();
    return handedOut;
}

bool TDariziziRodorThread::RowDue(TPollingListItem& AItem, int32_t AId) {
    auto found = AItem.LeftPending.find(AId);
    if (found == AItem.LeftPending.end()) return true;
    TPollingListItem::TLeftRow& row = found->second;
    if (FClock.Now() >= row.due) return true;
    const std::string name = "Riga " + std::to_string(AId) + " dell'utente " + std::to_string(AItem.User()->IdUtente());
    const std::chrono::seconds pause = PauseAfter(row.runs);
    if (!row.saidWaiting) {
        row.saidWaiting = true;
        // A cap of one second is reached at once: there is nothing more to say of it.
        row.saidCap = pause == FRetryCap;
        SayFailure(name + " lasciata in attesa dal programma: nuovo tentativo fra " + std::to_string(pause.count()) + " s");
    } else if (!row.saidCap && pause == FRetryCap) {
        row.saidCap = true;
        SayFailure(name + " ancora in attesa: un nuovo tentativo ogni " + std::to_string(pause.count()) + " s");
    }
    return false;
}

void TDariziziRodorThread::RowRan(TPollingListItem& AItem, int32_t AId) {
    if (FRetryCap.count() == 0) return;
    TPollingListItem::TLeftRow& row = AItem.LeftPending[AId];
    ++row.runs;
    row.due = FClock.Now() + PauseAfter(row.runs);
    AItem.ShownStale = true;
}

// The first time it comes back it goes at the next pass, then after 1 s, 2 s, 4 s... up to the cap.
std::chrono::seconds TDariziziRodorThread::PauseAfter(int ARuns) const {
    if (ARuns < 2) return std::chrono::seconds(0);
    return std::min(std::chrono::seconds(int64_t{1} << std::min(ARuns - 2, 30)), FRetryCap);
}

void TDariziziRodorThread::NoteLeftOut(int32_t ACode, const std::string& ALine) {
    std::string& said = FLeftOut[ACode];
    // Before the start the program shows the roster first, then these lines (LeftOut).
    if (FInWorker && said != ALine) SayFailure(ALine);
    said = ALine;
}

std::vector<std::string> TDariziziRodorThread::LeftOut() const {
    std::vector<std::string> lines;
    for (const auto& [code, line] : FLeftOut) lines.push_back(line);
    return lines;
}

void TDariziziRodorThread::Initialize() {
    ConnectUserDatabase();
    FPublisher.Check();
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
    TDBConnectionInfo info;
    info.LoadFromIniFile(FIniFile, "CONFIG");
    TIniFile ini(FIniFile);
    auto seconds = [&](const char* AKey, long AMinimum = 1) {
        const std::string value = Trim(ini.ReadString("CONFIG", AKey, ""));
        if (value.empty()) return std::optional<std::chrono::seconds>();
        const auto parsed = ParseSeconds(value, AMinimum);
        if (!parsed) throw Exception("File \"" + FIniFile + "\": valore non valido per \"" + AKey + "\": " + value);
        return parsed;
    };
    const auto interval = seconds(ReloadIntervalKey);
    const auto timeout = seconds(ConnectTimeoutKey);
    const auto runLimit = seconds(RunLimitKey, 0);
    const auto retryCap = seconds(RetryCapKey, 0);
    const auto lifetime = seconds(TransactionLifetimeKey, 0);
    if (interval) FRoster.SetInterval(*interval);
    if (runLimit) FPublisher.SetRunLimit(*runLimit);
    if (retryCap) FRetryCap = *retryCap;
    if (lifetime) FTransactionLifetime = *lifetime;
    SetConnectTimeout(static_cast<int32_t>((timeout ? *timeout : std::chrono::seconds(DefaultConnectTimeout)).count()));
    try {
        FRoster.Connect(info);
    } catch (const Exception& e) {
        // The worker keeps trying: the database's server may start after the service.
        FCanPublish = true;
        throw Exception("Fallita connessione USER.FDB\r\n" + e.Message());
    }
}

void TDariziziRodorThread::LoadUsers() {
    ApplyReading(FRoster.Read());
    // The roster of the start waits for its archives while they keep opening: a server that
    // does not answer holds up only its own users, who join when their archive opens.
    auto progress = FClock.Now();
    for (;;) {
        const size_t opening = FOpening.size();
        TakeNews();
        if (FOpening.size() < opening) progress = FClock.Now();
        if (FOpening.empty() || FClock.Now() >= progress + OpeningPatience) break;
        FClock.WaitUntil(FNews->wakeup, progress + OpeningPatience);
    }
    PublishStatus();
}

void TDariziziRodorThread::ApplyReading(const TRosterReading& AReading) {
    for (const auto& [code, reason] : AReading.unreadable) NoteLeftOut(code, UserLine(code, "escluso: " + reason));
    // Users dropped are said first, then those added, each in the order of their codes; a user
    // whose company or archive changed is both.
    TDariziziRodorUserList roster;
    for (auto& user : FUsers) {
        const TWantedUser same{user->IdUtente(), user->Ditta(), user->Archivio()};
        if (std::find(AReading.users.begin(), AReading.users.end(), same) != AReading.users.end()) {
            roster.push_back(std::move(user));
        } else if (FInWorker) {
            Say(UserLine(user->IdUtente(), "rimosso, ditta " + user->Ditta()));
        }
    }
    FUsers.swap(roster);
    FWanted = AReading.users;
    // Only the failures of this reading's users are still theirs to tell.
    std::erase_if(FLeftOut, [&](const auto& ALeftOut) {
        return !AReading.unreadable.contains(ALeftOut.first) &&
               std::none_of(FWanted.begin(), FWanted.end(), [&](const auto& AWanted) { return AWanted.code == ALeftOut.first; });
    });
    std::vector<std::string> toOpen;
    for (const TWantedUser& wanted : FWanted) {
        if (InRoster(wanted.code) || FOpening.contains(wanted.archivio)) continue;
        if (std::find(toOpen.begin(), toOpen.end(), wanted.archivio) == toOpen.end()) toOpen.push_back(wanted.archivio);
    }
    RebuildPollingList();
    for (const std::string& name : toOpen) FOpening.insert(name);
    OpenArchives(toOpen, nullptr);
}

// The roster holds only users of the last reading, as that reading gave them: the code tells.
bool TDariziziRodorThread::InRoster(int32_t ACode) const {
    return std::any_of(FUsers.begin(), FUsers.end(), [&](const auto& AUser) { return AUser->IdUtente() == ACode; });
}

void TDariziziRodorThread::OpenArchives(const std::vector<std::string>& AFileNames, TPollingListItem* AReopened) {
    if (AFileNames.empty()) return;
    for (size_t i = 0; i < AFileNames.size(); ++i) FNews->wakeup.Begin();
    auto news = FNews;
    FArchives.OpenEach(AFileNames, [news, AFileNames, AReopened](size_t AIndex, TOpening AOpening) {
        news->Opened({AFileNames[AIndex], AReopened, std::move(AOpening)});
    });
}

void TDariziziRodorThread::RebuildPollingList() {
    FUsersChanged = true;
    FStatusStale = true;
    for (auto& item : FPollingList) {
        if (item->Dropped) continue;
        auto first = std::find_if(FUsers.begin(), FUsers.end(), [&](const auto& AUser) { return AUser->Item() == item.get(); });
        if (first == FUsers.end()) {
            item->Dropped = true;
        } else {
            item->SetUser(first->get());
        }
    }
    ReleaseDropped();
}

// A connection that no user names is closed once no pass or opening holds it.
void TDariziziRodorThread::ReleaseDropped() {
    std::erase_if(FPollingList, [](const auto& AItem) { return AItem->Dropped && !AItem->InPass && !AItem->Reopening; });
}

void TDariziziRodorThread::StartDuePasses() {
    const auto now = FClock.Now();
    for (auto& item : FPollingList) {
        // A pass's archives are its poller's until it ends.
        if (!item->Idle() || !item->Lost() || now < item->NextReopen) continue;
        item->Reopening = true;
        item->NextReopen = now + ReconnectInterval;
        OpenArchives({item->FileName()}, item.get());
    }
    TakeNews();
    std::map<std::string, std::vector<TPollingListItem*>> due;
    for (auto& item : FPollingList) {
        if (!item->Idle() || item->Lost()) continue;
        const TGroup& group = FGroups[item->Server()];
        if (!group.busy && now >= group.due) due[item->Server()].push_back(item.get());
    }
    if (due.empty()) return;
    // While the tool cannot be started no pass begins, and no command line is printed.
    if (FPublisher.ToolFailing() && !FPublisher.ToolStartable()) {
        for (const auto& [server, items] : due) FGroups[server].due = now + Pause;
        return;
    }
    for (auto& [server, items] : due) {
        TGroup& group = FGroups[server];
        if (!group.poller) {
            group.poller = std::make_unique<TServerPoller>(server, FNews);
            group.since = now;
        }
        group.passStart = now;
        group.waited = {};
        for (TPollingListItem* item : items) {
            item->InPass = true;
            if (item->ReadSince == TClock::TTimePoint{}) {
                item->ReadSince = now;
            } else if (FTransactionLifetime.count() > 0 && now >= item->ReadSince + FTransactionLifetime) {
                item->RenewDue = true;
                item->ReadSince = now;
            }
        }
        group.busy = true;
        FNews->wakeup.Begin();
        group.poller->Pass(std::move(items));
    }
}

TClock::TTimePoint TDariziziRodorThread::NextDeadline() {
    TClock::TTimePoint next = FRoster.NextReading();
    for (const auto& item : FPollingList) {
        if (!item->Idle()) continue;
        if (item->Lost()) {
            next = std::min(next, item->NextReopen);
        } else if (const TGroup& group = FGroups[item->Server()]; !group.busy) {
            next = std::min(next, group.due);
        }
    }
    return next;
}

void TDariziziRodorThread::StopBeside() {
    FNews->stopping = true;
    for (auto& [server, group] : FGroups) {
        if (group.poller) group.poller->Quit();
    }
    // A stop that came while rows were being read still hands out the first of them, unless a
    // run was under way then or has been since.
    bool oneMore = !FRanSinceStop;
    // Polls and openings under way end soon, unless a server holds them; those are left behind.
    const auto deadline = FClock.Now() + StopPatience;
    for (;;) {
        TakeNews();
        while (oneMore && !FFound.empty()) {
            if (PublishNext()) oneMore = false;
        }
        for (size_t i = 0; i < FFound.size(); ++i) FNews->wakeup.Begin();
        FFound.clear();
        if (FNews->wakeup.Underway() == 0 || FClock.Now() >= deadline) break;
        FClock.WaitUntil(FNews->wakeup, deadline);
    }
    if (FNews->wakeup.Underway() == 0) return;
    FLeftBehind = true;
    for (auto& [server, group] : FGroups) {
        if (group.busy) group.poller->Abandon();
    }
}

bool TDariziziRodorThread::Run(TPollingListItem& AItem, int32_t AId) {
    const TDariziziRodorUser& user = *AItem.User();
    FRunUnderWay = TRunUnderWay{user.IdUtente(), AId, AItem.Connection()->DatabaseName(), FClock.Now()};
    PublishStatus();
    const bool started = FPublisher.Publish(user.IdUtente(), user.Ditta(), AId);
    const TRunRecord& run = FPublisher.LastRun();
    ++FRuns[static_cast<size_t>(run.Outcome)];
    if (run.Outcome != TRunOutcome::NotStarted) FRunDurations.Observe(std::chrono::duration<double>(run.Duration).count());
    ++(run.Outcome == TRunOutcome::Success ? AItem.RunsDone : AItem.RunsFailed);
    AItem.LastRun = run;
    AItem.ShownStale = true;
    FLastRunEnd = run.EndedAt;
    FRunUnderWay.reset();
    PublishStatus();
    return started;
}

// Rows come in ascending numbers, as the first finding of each is kept.
void TDariziziRodorThread::NoteFound(TPollingListItem& AItem, const TSarvoniteLogList& ALogs) {
    const auto now = FClock.Now();
    std::vector<std::pair<int32_t, TClock::TTimePoint>> found;
    found.reserve(ALogs.size());
    auto known = AItem.FirstFound.begin();
    for (const auto& log : ALogs) {
        while (known != AItem.FirstFound.end() && known->first < log->Id()) ++known;
        const bool seen = known != AItem.FirstFound.end() && known->first == log->Id();
        found.emplace_back(log->Id(), seen ? known->second : now);
    }
    if (AItem.FirstFound.empty() || found.empty() || found.front() != AItem.FirstFound.front()) AItem.ShownStale = true;
    AItem.FirstFound.swap(found);
}

void TDariziziRodorThread::RefreshShown(TPollingListItem& AItem, TClock::TTimePoint ANow) {
    if (!AItem.ShownStale && AItem.Shown && AItem.ShownChanges == AItem.Changes()) return;
    const TArchiveStatus* old = AItem.Shown.get();
    auto shown = std::make_shared<TArchiveStatus>();
    shown->Name = AItem.Connection()->DatabaseName();
    shown->Server = AItem.Server();
    if (old) shown->Users = old->Users;
    if (AItem.Lost()) {
        shown->State = TArchiveState::Closed;
        shown->NextAttempt = AItem.NextReopen;
    } else if (AItem.Failing()) {
        shown->State = TArchiveState::Failing;
    }
    if (shown->State != TArchiveState::Polling) {
        shown->Reason = AItem.FailureReason();
        // Seen by the worker once the pass has ended: within a pass of when it began.
        shown->FailingSince = old && old->State != TArchiveState::Polling ? old->FailingSince : ANow;
    }
    if (AItem.Pending() == 0) AItem.FirstFound.clear();
    shown->Pending = AItem.Pending();
    if (!AItem.FirstFound.empty()) shown->OldestPendingSince = AItem.FirstFound.front().second;
    shown->RunsDone = AItem.RunsDone;
    shown->RunsFailed = AItem.RunsFailed;
    shown->LastRun = AItem.LastRun;
    for (const auto& [id, row] : AItem.LeftPending) {
        if (row.runs > 0) shown->Waiting.push_back({AItem.User() ? AItem.User()->IdUtente() : 0, id, row.runs, row.due});
    }
    AItem.Shown = std::move(shown);
    AItem.ShownChanges = AItem.Changes();
    AItem.ShownStale = false;
}

void TDariziziRodorThread::PublishStatus() {
    std::lock_guard<std::mutex> guard(FStatusLock);
    FStatusStale = false;
    const auto now = FClock.Now();
    auto status = std::make_shared<TServiceStatus>();
    status->Version = SARVONITE_VERSION;
    status->Taken = now;
    status->TakenWall = std::chrono::system_clock::now();
    status->StartedAt = FStartedAt;
    status->State = FState;
    status->EndReason = FEndReason;
    status->DirectoryReached = FRoster.Reached();
    status->DirectoryFailure = FRoster.Failure();
    status->RosterReadAt = FRoster.ReadAt();
    status->RosterReadings = FRoster.Readings();
    status->RosterFailures = FRoster.Failures();
    status->LeftOut = LeftOut();
    status->Opening.assign(FOpening.begin(), FOpening.end());
    status->Pause = Pause;
    status->RunLimit = FPublisher.RunLimit();
    status->EndGrace = TPublisher::EndGrace;
    status->Reconnects = FReconnects;
    status->LastRunEnd = FLastRunEnd;
    status->Run = FRunUnderWay;
    status->ToolFailure = FPublisher.ToolFailure();
    status->Runs = FRuns;
    status->RunDurations = FRunDurations;
    status->PassDurations = FPassDurations;

    // The users of each archive, when they changed: the worker's own, whoever holds the archive.
    std::map<const TPollingListItem*, std::vector<TUserStatus>> users;
    const bool usersChanged = std::exchange(FUsersChanged, false);
    if (usersChanged) {
        for (const auto& user : FUsers) users[user->Item()].push_back({user->IdUtente(), user->Ditta()});
    }
    status->Archives.reserve(FPollingList.size());
    for (auto& [server, group] : FGroups) group.anyPolled = false;
    for (auto& item : FPollingList) {
        if (item->Dropped) continue;
        // The archives of a pass are its poller's, unless it waits for the publisher with rows found.
        const bool held = item->InPass && std::none_of(FFound.begin(), FFound.end(), [&](const TFoundRows& ARows) {
                              return ARows.poller->Server() == item->Server();
                          });
        if (!held) RefreshShown(*item, now);
        if (usersChanged || !item->Shown) {
            auto shown = item->Shown ? std::make_shared<TArchiveStatus>(*item->Shown) : std::make_shared<TArchiveStatus>();
            if (!item->Shown) {
                shown->Name = item->Connection()->DatabaseName();
                shown->Server = item->Server();
            }
            shown->Users = users[item.get()];
            item->Shown = std::move(shown);
        }
        status->Archives.push_back(item->Shown);
        if (item->Shown->State != TArchiveState::Closed) FGroups[item->Server()].anyPolled = true;
    }
    for (const auto& [server, group] : FGroups) {
        if (!group.poller) continue;
        TServerStatus shown{server, group.since, group.lastPassEnd, group.lastPass, std::nullopt, group.anyPolled};
        if (group.busy) shown.PassSince = group.passStart;
        // The service's last pass is that of the server whose pass ended last.
        if (group.lastPassEnd && (!status->LastPassEnd || *group.lastPassEnd > *status->LastPassEnd)) {
            status->LastPassEnd = group.lastPassEnd;
            status->LastPass = group.lastPass;
        }
        status->Servers.push_back(std::move(shown));
    }
    FBoard.Publish(status);
    if (status->State == TServiceState::Publishing) TellServiceManager(*status);
}

void TDariziziRodorThread::ShowState(TServiceState AState, const std::string& AReason) {
    std::lock_guard<std::mutex> guard(FStatusLock);
    if (FState == TServiceState::Ended) return;
    FState = AState;
    FEndReason = AReason;
    const auto last = FBoard.Read();
    auto status = last ? std::make_shared<TServiceStatus>(*last) : std::make_shared<TServiceStatus>();
    status->State = AState;
    status->EndReason = AReason;
    status->Taken = FClock.Now();
    status->TakenWall = std::chrono::system_clock::now();
    FBoard.Publish(std::move(status));
}

void TDariziziRodorThread::TellServiceManager(const TServiceStatus& AStatus) {
    if (!TService::Notifying()) return;
    std::string line = StatusLine(AStatus);
    if (line == FToldStatus) return;
    TService::Notify("STATUS=" + line);
    FToldStatus = std::move(line);
}

}  // namespace sarvonite
