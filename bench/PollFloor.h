#pragma once

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sarvonite::bench {

// The least one poll can cost: the Firebird client called directly, with the pending-rows
// query prepared once in a read-only read-committed transaction that stays open ("read_committed
// rec_version nowait read", as a correct service keeps it), and per poll exactly one execution
// with its parameter, the fetches to the end and the cursor's close.
class PollFloor {
public:
    // Attaches a connection of its own. The transaction starts here and ends with the floor.
    PollFloor(const std::string& ADatabaseName, const std::string& AUser, const std::string& APassword);
    // Polls over an attachment that stays the caller's (the client's isc_db_handle).
    explicit PollFloor(isc_db_handle AAttachment);
    ~PollFloor();
    // Gives the number of rows fetched; with AIds, their numbers are added to it.
    int Poll(std::vector<int32_t>* AIds = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// The least one run of the publisher tool can cost: posix_spawn of the program AArguments[0]
// with AArguments, and waitpid until it ends.
void RunToolFloor(const std::vector<std::string>& AArguments);

}  // namespace sarvonite::bench
