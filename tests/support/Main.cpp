#include <gtest/gtest.h>

#include "support/Firebird.h"

int main(int argc, char** argv) {
    // Publisher tools started by the tests open the archives that the tests hold open.
    sarvonite::test::SharedEmbeddedEngine engine;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
