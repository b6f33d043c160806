#include "support/Environment.h"

#include <cstdlib>
#include <utility>

namespace sarvonite::test {

ScopedEnv::ScopedEnv(std::string AName, const std::optional<std::string>& AValue) : FName(std::move(AName)) {
    if (const char* earlier = std::getenv(FName.c_str())) FEarlier = earlier;
    Set(FName, AValue);
}

ScopedEnv::ScopedEnv(ScopedEnv&& AOther) noexcept
    : FName(std::exchange(AOther.FName, std::string())), FEarlier(std::move(AOther.FEarlier)) {}

ScopedEnv::~ScopedEnv() {
    if (!FName.empty()) Set(FName, FEarlier);
}

void ScopedEnv::Set(const std::string& AName, const std::optional<std::string>& AValue) {
    if (AValue) {
        setenv(AName.c_str(), AValue->c_str(), 1);
    } else {
        unsetenv(AName.c_str());
    }
}

}  // namespace sarvonite::test
