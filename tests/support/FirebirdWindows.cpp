// Under Wine the client is the test-only gds32.dll over the Linux client, which reads the
// FIREBIRD folder; no Linux program can be waited for from here, so databases are made through
// the client. Debian's Firebird takes its plugins from a fixed folder, so a configuration folder
// needs copies of its two root files and of its character sets (intl), which it takes from there.
//
// The server is the Linux one too. Wine starts a Linux program but can neither wait for it nor
// stop it, so tests/windows/firebird-server does the work on the Linux side and returns at
// once; this side polls what it leaves: the port accepting connections, its pid file.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "platform/WindowsText.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace sarvonite::test {

FirebirdConfiguration::FirebirdConfiguration(const std::string& AFirebirdConf) {
    for (const char* name : {"firebird.msg", "plugins.conf"}) {
        std::filesystem::copy_file(std::string(SARVONITE_FIREBIRD_CLIENT_ROOT) + name, FRoot / name);
    }
    // The character sets that are not built in come from the configuration's own intl folder,
    // as libraries of the client's width.
    std::filesystem::create_directory(FRoot / "intl");
    for (const auto& entry : std::filesystem::directory_iterator(std::string(SARVONITE_FIREBIRD_CLIENT_ROOT) + "intl")) {
        std::filesystem::copy_file(entry.path(), std::filesystem::path(Utf8ToWide(FRoot / "intl")) / entry.path().filename());
    }
    WriteFile(FRoot / "firebird.conf", AFirebirdConf);
}

namespace {

const DynamicLibrary& Client() {
    static const DynamicLibrary client("gds32.dll");
    return client;
}

// The client's own call for a new database, which the service never makes.
void CreateEmptyDatabase(const std::string& APath) {
    const DynamicLibrary& client = Client();
    auto create = reinterpret_cast<decltype(&isc_create_database)>(client.Symbol("isc_create_database"));
    auto detach = reinterpret_cast<decltype(&isc_detach_database)>(client.Symbol("isc_detach_database"));
    auto interpret = reinterpret_cast<decltype(&fb_interpret)>(client.Symbol("fb_interpret"));

    const std::string name = ToSystemCodePage(APath);
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                        isc_dpb_sql_dialect, 4, 3, 0, 0, 0};
    ISC_STATUS_ARRAY status{};
    isc_db_handle database = 0;
    if (create(status, static_cast<short>(name.size()), name.c_str(), &database, sizeof dpb, dpb, 0) != 0) {
        std::string message;
        const ISC_STATUS* vector = status;
        char line[512];
        while (interpret(line, sizeof line, &vector) > 0) message += std::string("\n") + line;
        throw std::runtime_error("cannot create " + APath + ":" + FromSystemCodePage(message));
    }
    detach(status, &database);
}

}  // namespace

void MakeDatabase(const std::string& APath, const std::string& ADdl) {
    CreateEmptyDatabase(APath);
    const std::vector<std::string> statements = SqlStatements(ADdl);
    if (!statements.empty()) ExecSql(APath, statements, Commit::EachStatement);
}

std::string TemplateFolder() {
    std::string folder = SARVONITE_TEST_TEMPLATES "\\";
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}

void WithFileLock(const std::string& APath, const std::function<void()>& AWork) {
    HANDLE file = CreateFileW(Utf8ToWide(APath).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + APath);
    // Closing the handle lets the lock go, also when AWork raises.
    const std::unique_ptr<void, decltype(&CloseHandle)> closer(file, &CloseHandle);
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        throw std::runtime_error("cannot lock " + APath + ": error " + std::to_string(GetLastError()));
    }
    AWork();
}

namespace {

constexpr auto ServerWait = std::chrono::seconds(30);

class Winsock {
public:
    Winsock() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
    ~Winsock() { WSACleanup(); }
};

SOCKET LoopbackSocket(int APort, sockaddr_in& AAddress) {
    static const Winsock winsock;
    AAddress = {};
    AAddress.sin_family = AF_INET;
    AAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AAddress.sin_port = htons(static_cast<u_short>(APort));
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

int FreePort() {
    sockaddr_in address;
    SOCKET s = LoopbackSocket(0, address);
    int length = sizeof address;
    const bool bound = s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (s != INVALID_SOCKET) closesocket(s);
    if (!bound) throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

bool Accepts(int APort) {
    sockaddr_in address;
    SOCKET s = LoopbackSocket(APort, address);
    const bool connected =
        s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s != INVALID_SOCKET) closesocket(s);
    return connected;
}

bool Exists(const std::string& APath) { return std::filesystem::exists(Utf8ToWide(APath)); }

// Runs tests/windows/firebird-server with these arguments, without waiting: Wine cannot.
void RunServerScript(const std::vector<std::string>& AArguments) {
    std::string commandLine = QuoteArgument(SARVONITE_FIREBIRD_SERVER);
    for (const auto& argument : AArguments) commandLine += " " + QuoteArgument(argument);
    std::wstring command = Utf8ToWide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("cannot run " + commandLine + ": error " + std::to_string(GetLastError()));
    }
    for (HANDLE handle : {process.hProcess, process.hThread}) {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
}

bool WaitFor(const std::function<bool()>& ACondition) {
    const auto deadline = std::chrono::steady_clock::now() + ServerWait;
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

std::string FirebirdServer::ServerPath(const std::string& APath) {
    // The client's own mapping of drive paths (gds32.dll runs on the Linux side of Wine): a drive
    // other than Z: is a link in the prefix ("dosdevices/c:") whose colon the server would take
    // for a server name, so the link is followed.
    using UnixPath = int(WINAPI*)(const wchar_t*, char*, int);
    static const auto unixPath = reinterpret_cast<UnixPath>(Client().Symbol("gds32_unix_path"));
    const std::wstring path = Utf8ToWide(APath);
    std::string result(static_cast<size_t>(unixPath(path.c_str(), nullptr, 0)), '\0');
    if (result.empty() || unixPath(path.c_str(), result.data(), static_cast<int>(result.size())) !=
                              static_cast<int>(result.size())) {
        throw std::runtime_error("no Linux path for " + APath);
    }
    result.pop_back();
    return result;
}

// Firebird 4 runs only beside the Linux suite.
std::string Firebird4Tree() { return ""; }

void MakeFirebird4Database(const std::string&, const std::string&) {
    throw std::runtime_error("Firebird 4 databases are made by the Linux suite only");
}

FirebirdServer::FirebirdServer(const std::map<std::string, std::string>& AAliases,
                               const std::string& AConfiguration, Engine AEngine)
    : FEngine(AEngine) {
    if (FEngine != Engine::Firebird3) throw std::runtime_error("Firebird 4 runs beside the Linux suite only");
    FPort = FreePort();
    WriteConfiguration(AAliases, AConfiguration);
    HANDLE owner = CreateFileW(Utf8ToWide(FRoot / "owner").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (owner == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + FRoot / "owner");
    FOwner.reset(owner, [](void* AHandle) { CloseHandle(AHandle); });
    Start();
}

void FirebirdServer::Start() {
    if (FPid != 0) return;
    const std::string pidFile = FRoot / "server.pid";
    const std::string ended = FRoot / "server.ended";
    // What the last stop left, gone before the script runs: it is not waited for.
    std::filesystem::remove(Utf8ToWide(ended));
    // The folder of the templates, without its last separator, which a Linux path has not.
    std::string templates = TemplateFolder();
    std::filesystem::create_directories(Utf8ToWide(templates));
    templates.pop_back();
    RunServerScript({"start", ServerPath(FRoot.Path()), ServerPath(SARVONITE_FIREBIRD_ROOT), Password,
                     ServerPath(templates)});
    const bool started = WaitFor([&] { return Exists(ended) || (Exists(pidFile) && Accepts(FPort)); });
    if (Exists(pidFile)) FPid = std::stoi(ReadFile(pidFile));
    if (!started || Exists(ended)) {
        const std::string log = Log();
        try {
            Stop();
        } catch (const std::exception&) {
            // The log above says why; without its owner file the server ends by itself.
        }
        throw std::runtime_error(std::string("the Firebird server did not start") + (started ? "" : " in time") +
                                 ": " + log);
    }
}

void FirebirdServer::Stop() {
    if (FPid == 0) return;
    RunServerScript({"stop", ServerPath(FRoot.Path())});
    if (!WaitFor([&] { return !Exists(FRoot / "server.pid") && !Accepts(FPort); })) {
        throw std::runtime_error("the Firebird server did not stop: " + Log());
    }
    FPid = 0;
}

FirebirdServer::~FirebirdServer() {
    try {
        Stop();
    } catch (const std::exception&) {
        // Closing the owner file ends it.
    }
}

}  // namespace sarvonite::test
