/*
 * Passes the running executable's bytes through test::OtherWidth, writes the result as a DLL in a
 * temporary folder and expects loading it to throw an EOSError that names the library.
 */
#include "platform/DynamicLibrary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "support/ExceptionMatchers.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DynamicLibrary, ALibraryOfTheWrongArchitectureIsNamedInTheSystemsReason) {
    test::TempDir dir;
    const std::string library = dir / "gds32.dll";
    test::WriteFile(library, test::OtherWidth(test::ReadFile(GetExecutableFileName())));
    // The system's text for this error holds a "%1" placeholder, so the message must carry the
    // library's path in its stead.
    EXPECT_THAT([&] { DynamicLibrary loaded(library); },
                ::testing::Throws<EOSError>(test::MessageIs(
                    AllOf(Not(HasSubstr("%1")), HasSubstr(library + "."), HasSubstr("(LoadLibraryW " + library + ")")))));
}

}  // namespace
}  // namespace sarvonite
