// A library that the tests never put where it would be found: what the library that needs it
// cannot load without.

#ifdef _WIN32
#define STUB_EXPORT __declspec(dllexport)
#else
#define STUB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" STUB_EXPORT int sarvonite_test_absent() { return 1; }
