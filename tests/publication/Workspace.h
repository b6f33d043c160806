#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "publication/DariziziRodorThread.h"
#include "support/ServiceFolder.h"

namespace sarvonite {

// A service folder and the publication thread prepared from it.
class Workspace : public ::testing::Test, public test::ServiceFolder {
protected:
    std::unique_ptr<TDariziziRodorThread> Prepared() {
        auto thread = std::make_unique<TDariziziRodorThread>(dir / "ParametriTolvane.ini", dir.Path());
        thread->Initialize();
        thread->LoadUsers();
        return thread;
    }

    static std::vector<int32_t> Codes(const TDariziziRodorThread& AThread) {
        std::vector<int32_t> codes;
        for (const auto& user : AThread.Users()) codes.push_back(user->IdUtente());
        return codes;
    }
};

}  // namespace sarvonite
