#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "publication/DariziziRodorThread.h"
#include "publication/FakeWorld.h"
#include "support/ServiceFolder.h"

namespace sarvonite {

// The service's own archives, remembered as they are opened: which of them stay open, in the
// order of opening.
class RecordingArchives : public TArchiveOpener {
public:
    std::unique_ptr<TArchive> Open(const std::string& AFileName) override {
        auto archive = std::make_unique<Recorded>(*this, DatabaseArchives().Open(AFileName));
        FOpen.push_back(archive.get());
        return archive;
    }
    // The database names of the archives open now.
    std::vector<std::string> Open() const {
        std::vector<std::string> names;
        for (const TArchive* archive : FOpen) names.push_back(archive->DatabaseName());
        return names;
    }

private:
    class Recorded : public TArchive {
    public:
        Recorded(RecordingArchives& AOwner, std::unique_ptr<TArchive> AArchive)
            : FOwner(AOwner), FArchive(std::move(AArchive)) {}
        ~Recorded() override { std::erase(FOwner.FOpen, this); }
        const std::string& DatabaseName() const override { return FArchive->DatabaseName(); }
        bool LoadLogs(TSarvoniteLogList& ATo) override { return FArchive->LoadLogs(ATo); }
        void Disconnect() override { FArchive->Disconnect(); }

    private:
        RecordingArchives& FOwner;
        std::unique_ptr<TArchive> FArchive;
    };

    std::vector<const TArchive*> FOpen;
};

// A service folder and the publication thread prepared from it: the real user database and
// archives, with the tool's runs and the pauses of a FakeWorld or real ones.
class Workspace : public ::testing::Test, public test::ServiceFolder {
protected:
    // The tool's runs and the pauses of the world, the rest real.
    TPublicationEnv WorldRunsAndPauses() {
        TPublicationEnv env = world.Env();
        env.Directory = nullptr;
        env.Archives = &archives;
        return env;
    }
    // Everything real, the archives recorded.
    TPublicationEnv Real() { return {.Archives = &archives}; }

    std::unique_ptr<TDariziziRodorThread> Prepared() { return Prepared(WorldRunsAndPauses()); }
    std::unique_ptr<TDariziziRodorThread> Prepared(const TPublicationEnv& AEnv) {
        auto thread = std::make_unique<TDariziziRodorThread>(dir / "ParametriTolvane.ini", dir.Path(), AEnv);
        thread->Initialize();
        thread->LoadUsers();
        return thread;
    }

    static std::vector<int32_t> Codes(const TDariziziRodorThread& AThread) {
        std::vector<int32_t> codes;
        for (const auto& user : AThread.Users()) codes.push_back(user->IdUtente());
        return codes;
    }

    test::FakeWorld world;
    RecordingArchives archives;
};

}  // namespace sarvonite
