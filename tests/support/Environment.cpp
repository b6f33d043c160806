/*
 * Keeps a variable's earlier value from construction to destruction, so objects for the same name
 * must go in reverse order.
 */
#include "support/Environment.h"

#include <cstdlib>
#include <utility>

namespace sarvonite::test {

ScopedEnv::ScopedEnv(std::string AName, const std::optional<std::string>& AValue) : FName(std::move(AName)) {
    if (const char* earlier = std::getenv(FName.c_str())) FEarlier = earlier;
    SetEnv(FName, AValue);
}

ScopedEnv::ScopedEnv(ScopedEnv&& AOther) noexcept
    : FName(std::exchange(AOther.FName, std::string())), FEarlier(std::move(AOther.FEarlier)) {}

ScopedEnv::~ScopedEnv() {
    // An empty name marks a moved-from object, which restores nothing.
    if (!FName.empty()) SetEnv(FName, FEarlier);
}

}  // namespace sarvonite::test
