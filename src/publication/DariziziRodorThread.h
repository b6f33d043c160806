#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/BremUser.h"
#include "database/IBX.h"
#include "platform/Thread.h"
#include "publication/DariziziRodorFacade.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

// One open archive database with its snapshot transaction and its transfer-log access.
class TDariziziRodorConnection {
public:
    TDariziziRodorConnection();
    ~TDariziziRodorConnection();

    // Opens the archive from its file name, with the overrides of a "dati.ini" beside it.
    void Connect(const std::string& AFileName);
    // The same database name, compared exactly.
    bool SameDatabase(const TDariziziRodorConnection& AFrom) const;
    // Appends the pending album rows, read in a snapshot of their own; true when any was found.
    bool LoadLogs(TSarvoniteLogList& ATo);
    // The archive's connection, for a benchmark's floor to poll the same attachment.
    const TIBDatabase& Database() const { return *FDatabase; }
    bool Connected() const { return FDatabase->Connected(); }
    // Closes a connection that the server or the network has ended; nothing it says matters.
    void Disconnect();
    // Opens the archive again, from the file name it was first opened with.
    void Reconnect();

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
    TDariziziRodorConnection* Connection() const { return FConnection; }
    void SetConnection(TDariziziRodorConnection* AValue) { FConnection = AValue; }

private:
    int32_t FIdUtente = 0;
    std::string FDitta;
    TDariziziRodorConnection* FConnection = nullptr;
};

using TDariziziRodorUserList = std::vector<std::unique_ptr<TDariziziRodorUser>>;

// The service's worker. Prepared on the creating thread (Initialize, LoadUsers), then started:
// every pass asks each distinct archive for its pending album rows and hands each row to the
// publisher tool, one run at a time, with a pause of 500 ms after a completed pass. It ends
// on a terminate request; it never writes to an archive.
class TDariziziRodorThread : public TThread {
public:
    // One polled archive and the user whose identity is passed for its rows.
    class TPollingListItem {
    public:
        TPollingListItem(TDariziziRodorUser* AUser, TDariziziRodorConnection* AConnection)
            : FUser(AUser), FConnection(AConnection) {}
        TDariziziRodorUser* User() const { return FUser; }
        void SetUser(TDariziziRodorUser* AValue) { FUser = AValue; }
        TDariziziRodorConnection* Connection() const { return FConnection; }
        void SetConnection(TDariziziRodorConnection* AValue) { FConnection = AValue; }

    private:
        TDariziziRodorUser* FUser;
        TDariziziRodorConnection* FConnection;
    };

    static constexpr std::chrono::milliseconds Pause{500};
    // The least time between two attempts to reopen a lost archive connection.
    static constexpr std::chrono::milliseconds ReconnectInterval{30000};

    // AIniFile is the settings file; the publisher tool lies in AToolFolder (ending with a separator).
    TDariziziRodorThread(const std::string& AIniFile, const std::string& AToolFolder);
    ~TDariziziRodorThread() override;

    // Connects the user database named by the settings file and checks the publisher tool.
    void Initialize();
    // Loads the enabled users and opens each distinct archive once.
    void LoadUsers();
    const TDariziziRodorUserList& Users() const { return FUsers; }
    // The polling list, in the order the archives were first opened.
    const std::vector<std::unique_ptr<TPollingListItem>>& PollingList() const { return FPollingList; }
    const std::vector<TDariziziRodorConnection*>& Connections() const { return FConnections; }
    // One polling pass, without the pause: each archive's pending rows to the publisher. An
    // archive that cannot be read is skipped; the console hears once when it starts failing
    // and once when it works again. False when a terminate request abandoned the pass.
    bool RunPass();
    // Tests shorten the time between reconnection attempts.
    void SetReconnectInterval(std::chrono::milliseconds AValue) { FReconnectInterval = AValue; }

protected:
    void Execute() override;

private:
    // Owner of the directory, the launcher and every archive connection. Its members go in
    // the reverse order of their creation: the connections, the launcher, the directory.
    struct TComponent {
        std::unique_ptr<TBremUser> BremUser;
        std::unique_ptr<TDariziziRodorFacade> ExeFacade;
        std::vector<std::unique_ptr<TDariziziRodorConnection>> Connections;
    };

    // What the worker knows of one polled archive between passes.
    struct TArchiveHealth {
        bool failing = false;
        std::chrono::steady_clock::time_point nextReconnect{};
    };

    bool ReadEntry(TDariziziRodorConnection& AConnection, TArchiveHealth& AHealth, TSarvoniteLogList& ALogs);
    void PublishLog(const TDariziziRodorUser& AUser, const TSarvoniteLogData& ALog);
    void ConnectUserDatabase();
    std::vector<int32_t> LoadUserCodes();
    TDariziziRodorConnection* AddConnection(TDariziziRodorUser* AUser, const std::string& AFileName);

    std::string FIniFile;
    std::unique_ptr<TComponent> FComponent;
    std::vector<TDariziziRodorConnection*> FConnections;
    TDariziziRodorUserList FUsers;
    std::vector<std::unique_ptr<TPollingListItem>> FPollingList;
    TBremUser* FBremUser;
    TDariziziRodorFacade* FExeFacade;
    // One for each polling entry, in the same order.
    std::vector<TArchiveHealth> FHealth;
    std::chrono::milliseconds FReconnectInterval = ReconnectInterval;
};

}  // namespace sarvonite
