// The service: loads the roster of users enabled for publication, starts the worker that
// publishes their pending album rows, and runs until it is asked to stop: by ESC on a console, by
// the system's stop requests (signals, the console's control events), or, started by the
// Windows service manager, by its stop control. Each stop waits for the publisher run under way.

#include <memory>
#include <string>

#include "database/IBX.h"
#include "host/ParametriIni.h"
#include "platform/Console.h"
#include "platform/ConsoleInput.h"
#include "platform/Files.h"
#include "platform/Finally.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "platform/Service.h"
#include "platform/Signals.h"
#include "publication/DariziziRodorThread.h"
#include "status/StatusServer.h"

using namespace sarvonite;

namespace {

// How the program lives: in a console (or with none: standard input not a terminal), or as a
// Windows service, whose lines go to a log file.
enum class TMode { Console, Service };

const char* const ServiceName = "Sarvonite";
const char* const LogFileName = "Sarvonite.log";
// The [CONFIG] key of the service's log folder.
const char* const LogFolderKey = "Cartella Log";
// The service manager is told again at this pace that the stop is under way.
constexpr std::chrono::milliseconds StopStep{5000};

// A failure that nothing else reports: its class and message, when the console can be written.
void ReportFailure(const std::exception& AError) {
    try {
        Console::WriteLine(ClassNameOf(AError) + ": " + MessageOf(AError), TLineKind::Failure);
    } catch (const std::exception&) {
        // A console that cannot be written has no one to tell.
    }
}

// Set when the stop left a poll or an opening behind in a server that does not answer.
bool LeftBehind = false;

// Why the open-file limit could not be raised, said at the start; empty when it was.
std::string FileLimitNote;

// The status server, when the settings ask for one; it answers until the worker is gone.
std::unique_ptr<THttpServer> StatusServer;

// Stops a started worker, waiting for the publisher run under way, then frees it all.
void Stop(std::unique_ptr<TDariziziRodorThread>& AThread, TMode AMode) {
    if (!AThread) return;
    TService::Notify("STOPPING=1");
    if (AThread->Started()) {
        AThread->Terminate();
        if (AMode == TMode::Service) {
            do {
                TService::Stopping(2 * StopStep);
            } while (!AThread->WaitFor(StopStep));
        }
        AThread->WaitFor();
    }
    LeftBehind = AThread->LeftBehind();
    StatusServer.reset();
    AThread.reset();
}

// Which client library this run uses, and those passed over for it. One that cannot be loaded
// is said by the first connection, with its reasons.
void NameClientLibrary() {
    const TClientLibrary* client = nullptr;
    try {
        client = &ClientLibrary();
    } catch (const EIBError&) {
        return;
    }
    for (const std::string& line : client->PassedOver) Console::WriteLine(line, TLineKind::Failure);
    Console::WriteLine("Libreria client Firebird: " + client->Path + ", versione " +
                       (client->Version.empty() ? "non dichiarata" : client->Version));
}

void LoadRoster(TDariziziRodorThread& AThread) {
    AThread.Initialize();
    Console::Write("Caricamento utenti abilitati a pubblicazione PhotoPrism: ");
    AThread.LoadUsers();
    const auto& users = AThread.Users();
    Console::WriteLine(std::to_string(users.size()));
    for (const auto& user : users) {
        Console::WriteLine("- Utente " + std::to_string(user->IdUtente()) + ", ditta " + user->Ditta());
    }
    for (const std::string& line : AThread.LeftOut()) Console::WriteLine(line, TLineKind::Failure);
}

// The status server answers from the start, loading included; one that cannot start is said
// and publishing goes on without it.
void StartStatusServer(TDariziziRodorThread& AThread) {
    std::string line;
    StatusServer = TStatusServer::Start(TParametriIni::GetIniFile(), AThread.Status(), line);
    if (!line.empty()) Console::WriteLine(line, StatusServer ? TLineKind::Info : TLineKind::Failure);
}

void Prepare(TDariziziRodorThread& AThread) {
    try {
        if (!FileLimitNote.empty()) Console::WriteLine(FileLimitNote, TLineKind::Failure);
        NameClientLibrary();
        StartStatusServer(AThread);
        LoadRoster(AThread);
    } catch (const std::exception& e) {
        Console::WriteLine(MessageOf(e), TLineKind::Failure);
        if (!AThread.CanPublish()) AThread.ShowEnded(MessageOf(e));
    }
    // Users enabled later, archives that open later and a user database reached later are
    // the worker's to find: it starts with an empty roster too.
    if (AThread.CanPublish()) {
        AThread.Start();
        TService::Notify("READY=1");
    }
}

// Until the stop: ESC, or a request from outside; a request to read the roster again goes to
// the worker. A stop asked for from outside says so when it has a run to wait for.
void WaitForTheStop(TDariziziRodorThread& AThread) {
    for (;;) {
        switch (ConsoleInput::Wait()) {
            case TConsoleEvent::Escape:
                return;
            case TConsoleEvent::Stop:
                if (AThread.Publishing()) Console::WriteLine("Arresto in attesa della fine della pubblicazione in corso");
                return;
            case TConsoleEvent::Reload:
                AThread.RequestReload();
                break;
        }
    }
}

// The program's life from the roster to the stop; gives the exit status. With a keyboard it
// always waits for ESC, as an operator expects; without one, a start that cannot publish ends
// the program at once, with status 1, so that what started it sees the failure.
int Live(TMode AMode) {
    std::unique_ptr<TDariziziRodorThread> thread;
    int status = 0;
    // The stop sequence runs before any failure is reported, whatever raised it.
    try {
        TryFinally(
            [&] {
                if (AMode == TMode::Console) {
                    Signals::Install();
                    ConsoleInput::Prepare();
                } else {
                    TService::Running();
                }
                thread = std::make_unique<TDariziziRodorThread>(TParametriIni::GetIniFile(),
                                                                ExtractFilePath(GetExecutableFileName()));
                try {
                    Prepare(*thread);
                } catch (const std::exception& e) {
                    Console::WriteLine(MessageOf(e), TLineKind::Failure);
                }
                const bool keyboard = AMode == TMode::Console && ConsoleInput::Interactive();
                if (!keyboard && !thread->Started()) {
                    status = 1;
                    return;
                }
                ConsoleInput::TakeTypedAhead();
                // Only a keyboard can press it.
                if (keyboard) Console::WriteLine("Premere ESC per terminare l'esecuzione");
                // Nobody would learn what it does: what started it learns it from the status.
                if (Console::Lost() > 0) {
                    status = 1;
                    return;
                }
                WaitForTheStop(*thread);
            },
            [&] { Stop(thread, AMode); });
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
    ConsoleInput::Restore();
    return status;
}

// Where a service's log goes: the folder of "Cartella Log" in the settings (relative to the
// program's), else the system's folder for the service's data.
std::string LogFolder() {
    const std::string settings = TParametriIni::GetIniFile();
    std::string folder = FileExists(settings) ? TIniFile(settings).ReadString("CONFIG", LogFolderKey, "") : "";
    if (folder.empty()) return TService::DataFolder(ServiceName);
    if (folder.back() == '/' || folder.back() == '\\') folder.pop_back();
    const bool absolute = folder.find(':') != std::string::npos || folder[0] == '/' || folder[0] == '\\';
    if (!absolute) folder = ExtractFilePath(GetExecutableFileName()) + folder;
    MakeFolder(folder);
    return folder + PathDelim;
}

// A service has no console: its lines go to its log file.
int LiveAsService() {
    try {
        Console::UseLogFile(LogFolder() + LogFileName);
    } catch (const std::exception&) {
        return 2;
    }
    return Live(TMode::Service);
}

}  // namespace

int main() {
    FileLimitNote = RaiseOpenFileLimit();
    bool asService = false;
    try {
        asService = TService::Run(ServiceName, LiveAsService);
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
    const int status = asService ? 0 : Live(TMode::Console);
    // What a silent server holds can neither end nor be freed: nothing waits for it.
    if (LeftBehind) EndProcessAtOnce(status);
    return status;
}
