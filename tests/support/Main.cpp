#include <gtest/gtest.h>

#include "support/Firebird.h"

int main(int argc, char** argv) {
    // Publisher tools started by the tests open the archives that the tests hold open: the
    // embedded engine runs as SuperClassic, so two processes can share a database file.
    sarvonite::test::FirebirdConfiguration engine("ServerMode = SuperClassic\n");
    engine.Use();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
