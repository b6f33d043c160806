/*
 * Reads the archives of one server on a thread of its own and hands their rows over one archive at
 * a time. Pass wakes the thread; for each item that yields rows it calls Found, then sleeps until
 * Handled or Quit, and PassEnded closes the pass. The request flags and the item list are shared
 * under FLock, and whoever sets a flag notifies FChanged. Each item counts the changes of its own
 * health, so a snapshot can be compared by number.
 */
#include "publication/ServerPoller.h"

#include <algorithm>
#include <utility>

#include "database/BremDBUtility.h"
#include "publication/Say.h"

namespace sarvonite {

// FServer is read from FConnection, since AConnection has been moved from by then; this relies on
// FConnection being declared before FServer.
TPollingListItem::TPollingListItem(TDariziziRodorUser* AUser, std::unique_ptr<TArchive> AConnection,
                                   std::string AFileName)
    : FUser(AUser), FConnection(std::move(AConnection)), FFileName(std::move(AFileName)),
      FServer(ServerOf(FConnection->DatabaseName())) {}

void TPollingListItem::SetConnection(std::unique_ptr<TArchive> AValue) {
    FConnection = std::move(AValue);
    FLost = false;
    ++FChanges;
    ReadSince = {};
    RenewDue = false;
    LeftPending.clear();
}

// A failure concerns its archive only, and its rows wait for a read that succeeds.
bool TPollingListItem::Read(TSarvoniteLogList& ALogs) {
    try {
        // Cleared before the call, so a Renew that throws is not repeated by the next read.
        if (RenewDue) {
            RenewDue = false;
            FConnection->Renew();
        }
        const bool found = FConnection->LoadLogs(ALogs);
        if (!LeftPending.empty()) {
            // With rows 7 and 9 left pending and only 9 loaded, 7 is forgotten and the change
            // counted once.
            const size_t erased = std::erase_if(LeftPending, [&](const auto& ARow) {
                return std::none_of(ALogs.begin(), ALogs.end(), [&](const auto& ALog) { return ALog->Id() == ARow.first; });
            });
            if (erased > 0) ++FChanges;
        }
        if (static_cast<int32_t>(ALogs.size()) != FPending) {
            FPending = static_cast<int32_t>(ALogs.size());
            ++FChanges;
        }
        if (FFailing) {
            FFailing = false;
            FReason.clear();
            ++FChanges;
            Say("Archivio " + FConnection->DatabaseName() + " di nuovo raggiungibile");
        }
        return found;
    } catch (const std::exception& e) {
        // Rows loaded before the failure are dropped, so the caller gets a whole reading or none.
        ALogs.clear();
        const auto* clientError = dynamic_cast<const EIBInterBaseError*>(&e);
        // Other failures keep the connection for the next read. The loss is counted here because
        // Failed returns early when the reason is unchanged.
        if (clientError && clientError->ConnectionLost()) {
            FConnection->Disconnect();
            FLost = true;
            ++FChanges;
        }
        Failed(Reason(e));
        return false;
    }
}

void TPollingListItem::Failed(const std::string& AReason) {
    if (FFailing && AReason == FReason) return;
    FFailing = true;
    FReason = AReason;
    ++FChanges;
    SayFailure("Archivio " + FConnection->DatabaseName() + " non raggiungibile: " + AReason);
}

TServerPoller::TServerPoller(std::string AServer, std::shared_ptr<TPollNews> ANews)
    : FServer(std::move(AServer)), FNews(std::move(ANews)) {
    // Started in the body, once every member that Run uses has been initialised.
    FThread = std::thread([this] { Run(); });
}

TServerPoller::~TServerPoller() {
    Quit();
    // After Abandon the thread is no longer joinable, and joining it would throw.
    if (FThread.joinable()) FThread.join();
}

void TServerPoller::Pass(std::vector<TPollingListItem*> AItems) {
    std::lock_guard<std::mutex> guard(FLock);
    FItems = std::move(AItems);
    FPassAsked = true;
    FChanged.notify_all();
}

void TServerPoller::Handled(bool AGoOn) {
    std::lock_guard<std::mutex> guard(FLock);
    FHandled = true;
    FGoOn = AGoOn;
    FChanged.notify_all();
}

void TServerPoller::Quit() {
    std::lock_guard<std::mutex> guard(FLock);
    FQuit = true;
    FChanged.notify_all();
}

bool TServerPoller::Quitting() {
    std::lock_guard<std::mutex> guard(FLock);
    return FQuit;
}

void TServerPoller::Abandon() {
    Quit();
    FThread.detach();
}

void TServerPoller::Run() {
    // What the thread uses stays while it runs, even once it has been left behind.
    const std::shared_ptr<TPollNews> news = FNews;
    for (;;) {
        std::vector<TPollingListItem*> items;
        {
            std::unique_lock<std::mutex> guard(FLock);
            FChanged.wait(guard, [this] { return FQuit || FPassAsked; });
            // A pass asked for ends, even unread, so that the worker hears of its end.
            if (!FPassAsked) return;
            FPassAsked = false;
            items = std::move(FItems);
        }
        for (TPollingListItem* item : items) {
            // Asked before each read; a read under way is not interrupted.
            if (news->Stopping() || Quitting()) break;
            TSarvoniteLogList logs;
            if (item->Read(logs)) {
                {
                    std::lock_guard<std::mutex> guard(FLock);
                    // Reset before Found, because Handled may come before the wait below begins;
                    // resetting it later would erase that answer and leave the thread waiting. The
                    // lock is released first, so Found may itself call Handled.
                    FHandled = false;
                }
                news->Found(*this, *item, std::move(logs));
                std::unique_lock<std::mutex> guard(FLock);
                FChanged.wait(guard, [this] { return FQuit || FHandled; });
                if (FQuit || !FGoOn) break;
            }
        }
        news->PassEnded(*this);
    }
}

}  // namespace sarvonite
