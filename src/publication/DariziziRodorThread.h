#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "database/IBX.h"
#include "platform/Thread.h"
#include "publication/DariziziRodorFacade.h"
#include "publication/PublicationEnv.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

// One open archive database with its read-only transaction, kept open from poll to poll, and
// its transfer-log access.
class TDariziziRodorConnection : public TArchive {
public:
    TDariziziRodorConnection();
    ~TDariziziRodorConnection() override;

    // Opens the archive from its file name, with the overrides of a "dati.ini" beside it.
    void Connect(const std::string& AFileName);
    // Appends the pending album rows committed by now; true when any was found. Nothing is
    // ever committed.
    bool LoadLogs(TSarvoniteLogList& ATo) override;
    // The archive's connection.
    const TIBDatabase& Database() const { return *FDatabase; }
    const std::string& DatabaseName() const override { return FDatabase->DatabaseName(); }
    bool Connected() const override { return FDatabase->Connected(); }
    void Disconnect() override;
    void Reconnect() override;

private:
    std::string FFileName;
    // Freed in the reverse order of creation: the access, the transaction, the database.
    std::unique_ptr<TIBDatabase> FDatabase;
    std::unique_ptr<TIBTransaction> FTransaction;
    std::unique_ptr<TSarvoniteLogAccess> FSarvoniteLogAccess;
};

// An enabled user of the roster; the connection is shared with the other users of the same archive.
class TDariziziRodorUser {
public:
    int32_t IdUtente() const { return FIdUtente; }
    void SetIdUtente(int32_t AValue) { FIdUtente = AValue; }
    const std::string& Ditta() const { return FDitta; }
    void SetDitta(const std::string& AValue) { FDitta = AValue; }
    // The archive's file name, as the user's parameter "Archivio" gives it.
    const std::string& Archivio() const { return FArchivio; }
    void SetArchivio(const std::string& AValue) { FArchivio = AValue; }
    TArchive* Connection() const { return FConnection; }
    void SetConnection(TArchive* AValue) { FConnection = AValue; }

private:
    int32_t FIdUtente = 0;
    std::string FDitta;
    std::string FArchivio;
    TArchive* FConnection = nullptr;
};

using TDariziziRodorUserList = std::vector<std::unique_ptr<TDariziziRodorUser>>;

// The service's worker. Prepared on the creating thread (Initialize, LoadUsers), then started:
// every pass asks each distinct archive for its pending album rows and hands each row to the
// publisher tool, one run at a time, with a pause of 500 ms after a completed pass. Between
// passes it reads the roster again, at an interval and on request, and follows the user
// database: users enabled since are added, users disabled are dropped, archives that could not
// be opened are tried again. Once started, everything it holds is its thread's alone. It ends
// on a terminate request; it never writes to an archive.
class TDariziziRodorThread : public TThread {
public:
    // What the worker knows of one polled archive between passes.
    struct TArchiveHealth {
        bool failing = false;
        std::string reason;  // the failure said last, while failing
        TClock::TTimePoint nextReconnect{};
    };

    // One polled archive and the user whose identity is passed for its rows.
    class TPollingListItem {
    public:
        TPollingListItem(TDariziziRodorUser* AUser, TArchive* AConnection) : FUser(AUser), FConnection(AConnection) {}
        TDariziziRodorUser* User() const { return FUser; }
        TArchive* Connection() const { return FConnection; }
        TArchiveHealth& Health() { return FHealth; }

    private:
        TDariziziRodorUser* FUser;
        TArchive* FConnection;
        TArchiveHealth FHealth;
    };

    static constexpr std::chrono::milliseconds Pause{500};
    // The least time between two attempts to reopen a lost archive connection, or to reach a
    // user database that could not be reached (or the roster's interval, when that is shorter).
    static constexpr std::chrono::milliseconds ReconnectInterval{30000};
    // How often the roster is read again, unless the settings say otherwise.
    static constexpr std::chrono::seconds DefaultReloadInterval{300};
    // The key of section "CONFIG" of the settings file that sets it, in seconds.
    static constexpr const char* ReloadIntervalKey = "Intervallo Ricarica Utenti";

    // AIniFile is the settings file; the publisher tool lies in AToolFolder (ending with a
    // separator). AEnv names the outside world; what it leaves empty is the real one.
    TDariziziRodorThread(const std::string& AIniFile, const std::string& AToolFolder,
                         const TPublicationEnv& AEnv = {});
    ~TDariziziRodorThread() override;

    // Connects the user database named by the settings file and checks the publisher tool.
    void Initialize();
    // Loads the enabled users and opens each distinct archive once.
    void LoadUsers();
    const TDariziziRodorUserList& Users() const { return FUsers; }
    // The users that LoadUsers left out for a failure, a line each, in the order of their codes.
    std::vector<std::string> LeftOut() const;
    // True once the worker has something to do, now or later: the settings were read and the
    // tool found, or only the user database could not be reached yet (the worker keeps trying).
    bool CanPublish() const { return FCanPublish; }
    // Asks the worker to read the roster again after the run under way; any thread may ask.
    void RequestReload() { FReloadRequested.store(true); }
    // True while a run of the publisher tool is under way; any thread may ask.
    bool Publishing() const { return FPublishing.load(); }

protected:
    void Execute() override;

private:
    // Owner of the directory, the launcher and every archive connection. Its members go in
    // the reverse order of their creation: the connections, the launcher, the directory.
    struct TComponent {
        std::unique_ptr<TUserDirectory> BremUser;
        std::unique_ptr<TDariziziRodorFacade> ExeFacade;
        std::vector<std::unique_ptr<TArchive>> Connections;
    };

    // An enabled user with an archive, as the user directory gives it.
    struct TWantedUser {
        int32_t code;
        std::string ditta;
        std::string archivio;
    };

    // One polling pass, without the pause: each archive's pending rows to the publisher. An
    // archive that cannot be read is skipped; the console hears once when it starts failing,
    // again when the reason changes, and once when it works again. A tool that cannot be
    // started ends the pass. False when a terminate request abandoned the pass.
    bool RunPass();
    bool ReadEntry(TPollingListItem& AItem, TSarvoniteLogList& ALogs);
    // False when the tool could not be started.
    bool PublishLog(const TDariziziRodorUser& AUser, const TSarvoniteLogData& ALog);
    // While the tool cannot be started: whether it can be now.
    bool ToolStartable();
    void ToolFailed(int AErrorCode);

    void ConnectUserDatabase();
    // Each enabled user with an archive, in the order of the codes, to AVisit.
    void ForEachWantedUser(const std::function<void(const TWantedUser&)>& AVisit);
    // A user with the connection of its archive; or none, and the line to say, when the archive
    // cannot be opened (empty when it was said before, for the same reason).
    struct TOpenedUser {
        std::unique_ptr<TDariziziRodorUser> user;
        std::string say;
    };
    // The users with their archives' connections, opened together or shared, in the order of
    // AWanted; the failures are noted.
    std::vector<TOpenedUser> OpenUsers(const std::vector<TWantedUser>& AWanted);
    // The connection that serves AUser: AConnection, kept with a polling entry for AUser, or
    // the open connection of the same database, when there is one.
    TArchive* AddConnection(TDariziziRodorUser* AUser, std::unique_ptr<TArchive> AConnection);
    // Notes a user left out; true when the line is news to the console.
    bool NoteLeftOut(int32_t ACode, const std::string& ALine);
    // Between passes: the roster again, when due or asked for.
    void ReloadWhenDue();
    // How soon a user database that failed is tried again.
    std::chrono::milliseconds UserDatabaseRetry() const;
    void ReloadRoster();
    // The connections that no user names any more are closed; one polling entry for each of
    // the others, in the order of opening, as its first user in roster order.
    void RebuildPollingList();

    std::string FIniFile;
    TClock& FClock;
    TArchiveOpener& FArchives;
    std::unique_ptr<TComponent> FComponent;
    std::vector<TArchive*> FConnections;
    TDariziziRodorUserList FUsers;
    std::vector<std::unique_ptr<TPollingListItem>> FPollingList;
    TUserDirectory* FBremUser;
    TDariziziRodorFacade* FExeFacade;

    TDBConnectionInfo FUserDatabase;
    bool FCanPublish = false;
    bool FUserDatabaseLost = false;  // to be connected before the roster is read again
    std::string FRosterFailure;      // the failure to read the roster said last
    std::chrono::seconds FReloadInterval = DefaultReloadInterval;
    std::optional<TClock::TTimePoint> FNextReload;
    std::atomic<bool> FReloadRequested{false};
    std::atomic<bool> FPublishing{false};
    // The users left out for a failure at the last reading of the roster, by code, with the
    // line said of each; and those of the reading under way.
    std::map<int32_t, std::string> FLeftOut;
    std::map<int32_t, std::string> FLeftOutNow;
    bool FInWorker = false;  // set by the worker when it begins: its lines go to the console
    bool FToolFailing = false;
    int FToolError = 0;  // the system's error code said last, while failing
};

}  // namespace sarvonite
