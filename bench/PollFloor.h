#pragma once

#include <memory>
#include <string>

namespace sarvonite::bench {

// The least one poll can cost: the Firebird client called directly, with the pending-rows
// query prepared once, and per poll exactly a "concurrency nowait" transaction start, one
// execution with its parameter, the fetches to the end, the cursor's close and a rollback.
class PollFloor {
public:
    PollFloor(const std::string& ADatabaseName, const std::string& AUser, const std::string& APassword);
    ~PollFloor();
    // Gives the number of rows fetched.
    int Poll();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

}  // namespace sarvonite::bench
