#pragma once

#include <gmock/gmock.h>

#include <string>

#include "platform/Exception.h"

namespace sarvonite::test {

// Matchers for ::testing::Throws<E>(...) on the system's exceptions.

// The message, matched by AMatcher (a text or a matcher).
template <typename M>
auto MessageIs(M AMatcher) {
    return ::testing::Property("Message", &Exception::Message, AMatcher);
}

// The class name that the outer handler of the program reports.
inline auto ClassNameIs(const std::string& AName) {
    return ::testing::Property("ClassName", &Exception::ClassName, AName);
}

// Not an E, nor of a class derived from it.
template <typename E>
auto IsNotA() {
    return ::testing::Not(::testing::WhenDynamicCastTo<const E&>(::testing::_));
}

}  // namespace sarvonite::test
