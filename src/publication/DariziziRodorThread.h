#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/IBX.h"
#include "platform/Thread.h"
#include "publication/DariziziRodorFacade.h"
#include "publication/PublicationEnv.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

// One open archive database with its read-only transaction and its transfer-log access.
class TDariziziRodorConnection : public TArchive {
public:
    TDariziziRodorConnection();
    ~TDariziziRodorConnection() override;

    // Opens the archive from its file name, with the overrides of a "dati.ini" beside it.
    void Connect(const std::string& AFileName);
    // Appends the pending album rows, read in a snapshot of their own; true when any was found.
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
    TArchive* Connection() const { return FConnection; }
    void SetConnection(TArchive* AValue) { FConnection = AValue; }

private:
    int32_t FIdUtente = 0;
    std::string FDitta;
    TArchive* FConnection = nullptr;
};

using TDariziziRodorUserList = std::vector<std::unique_ptr<TDariziziRodorUser>>;

// The service's worker. Prepared on the creating thread (Initialize, LoadUsers), then started:
// every pass asks each distinct archive for its pending album rows and hands each row to the
// publisher tool, one run at a time, with a pause of 500 ms after a completed pass. It ends
// on a terminate request; it never writes to an archive.
class TDariziziRodorThread : public TThread {
public:
    // What the worker knows of one polled archive between passes.
    struct TArchiveHealth {
        bool failing = false;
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
    // The least time between two attempts to reopen a lost archive connection.
    static constexpr std::chrono::milliseconds ReconnectInterval{30000};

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

    // One polling pass, without the pause: each archive's pending rows to the publisher. An
    // archive that cannot be read is skipped; the console hears once when it starts failing
    // and once when it works again. False when a terminate request abandoned the pass.
    bool RunPass();
    bool ReadEntry(TPollingListItem& AItem, TSarvoniteLogList& ALogs);
    void PublishLog(const TDariziziRodorUser& AUser, const TSarvoniteLogData& ALog);
    void ConnectUserDatabase();
    TArchive* AddConnection(TDariziziRodorUser* AUser, const std::string& AFileName);

    std::string FIniFile;
    TClock& FClock;
    TArchiveOpener& FArchives;
    std::unique_ptr<TComponent> FComponent;
    std::vector<TArchive*> FConnections;
    TDariziziRodorUserList FUsers;
    std::vector<std::unique_ptr<TPollingListItem>> FPollingList;
    TUserDirectory* FBremUser;
    TDariziziRodorFacade* FExeFacade;
};

}  // namespace sarvonite
