#include "platform/DynamicLibrary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

// A copy of this program's own image, marked as made for another processor (the machine field
// of its file header): what a 32-bit gds32.dll is to a 64-bit program, and the other way round.
std::string OtherArchitecture(const std::string& AImage) {
    std::string image = AImage;
    uint32_t header = 0;
    std::memcpy(&header, image.data() + 0x3C, sizeof header);
    uint16_t machine = 0;
    std::memcpy(&machine, image.data() + header + 4, sizeof machine);
    machine = machine == 0x8664 ? 0x014C : 0x8664;
    std::memcpy(image.data() + header + 4, &machine, sizeof machine);
    return image;
}

TEST(DynamicLibrary, ALibraryOfTheWrongArchitectureIsNamedInTheSystemsReason) {
    test::TempDir dir;
    const std::string library = dir / "gds32.dll";
    test::WriteFile(library, OtherArchitecture(test::ReadFile(GetExecutableFileName())));
    EXPECT_THAT([&] { DynamicLibrary loaded(library); },
                ::testing::Throws<EOSError>(test::MessageIs(
                    AllOf(Not(HasSubstr("%1")), HasSubstr(library + "."), HasSubstr("(LoadLibraryW " + library + ")")))));
}

}  // namespace
}  // namespace sarvonite
