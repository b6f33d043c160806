// A client library that is there but cannot load: one of the libraries it needs is missing.

#ifdef _WIN32
#define STUB_EXPORT __declspec(dllexport)
#else
#define STUB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" int sarvonite_test_absent();

extern "C" STUB_EXPORT int isc_get_client_major_version() { return sarvonite_test_absent(); }
