#include <gtest/gtest.h>

#include "support/Environment.h"
#include "support/Firebird.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak check's reading of the dynamic TLS of libraries opened at run time (the Firebird
// plugins) crashes at exit on some memory layouts: a known fault of the sanitizer runtime.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
    int status = 0;
    {
        // One locale on every machine, whose upper case goes beyond ASCII ("è" gives "È").
        sarvonite::test::ScopedEnv locale("LC_ALL", "C.UTF-8");
        // Publisher tools started by the tests open the archives that the tests hold open: the
        // embedded engine runs as SuperClassic, so two processes can share a database file.
        sarvonite::test::FirebirdConfiguration engine("ServerMode = SuperClassic\n");
        engine.Use();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
        // A run whose every case was skipped says so by its status: CTest runs a suite to a
        // process and reports it skipped.
        const auto& run = *::testing::UnitTest::GetInstance();
        if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) {
            status = SARVONITE_ALL_SKIPPED;
        }
    }
    sarvonite::test::EndTestProgram(status);
}
