// The console service: loads the roster of users enabled for publication, starts the
// worker that publishes their pending album rows, and waits for ESC to stop it.

#include <memory>
#include <string>

#include "host/ParametriIni.h"
#include "platform/Console.h"
#include "platform/ConsoleInput.h"
#include "platform/Files.h"
#include "platform/Finally.h"
#include "platform/Signals.h"
#include "publication/DariziziRodorThread.h"

using namespace sarvonite;

namespace {

// Stops a started worker, waiting for the publisher run under way, then frees it all.
void Stop(std::unique_ptr<TDariziziRodorThread>& AThread) {
    if (!AThread) return;
    if (AThread->Started()) {
        AThread->Terminate();
        AThread->WaitFor();
    }
    AThread.reset();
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
    for (const std::string& line : AThread.LeftOut()) Console::WriteLine(line);
}

void Prepare(TDariziziRodorThread& AThread) {
    try {
        LoadRoster(AThread);
    } catch (const std::exception& e) {
        Console::WriteLine(MessageOf(e));
    }
    // Users enabled later, archives that open later and a user database reached later are
    // the worker's to find: it starts with an empty roster too.
    if (AThread.CanPublish()) AThread.Start();
}

}  // namespace

int main() {
    std::unique_ptr<TDariziziRodorThread> thread;
    // The stop sequence runs before any failure is reported, whatever raised it.
    try {
        TryFinally(
            [&] {
                Signals::Install();
                ConsoleInput::Prepare();
                thread = std::make_unique<TDariziziRodorThread>(TParametriIni::GetIniFile(),
                                                                ExtractFilePath(GetExecutableFileName()));
                try {
                    Prepare(*thread);
                } catch (const std::exception& e) {
                    Console::WriteLine(MessageOf(e));
                }
                ConsoleInput::TakeTypedAhead();
                Console::WriteLine("Premere ESC per terminare l'esecuzione");
                ConsoleInput::WaitForEscape();
            },
            [&] { Stop(thread); });
    } catch (const std::exception& e) {
        try {
            Console::WriteLine(ClassNameOf(e) + ": " + MessageOf(e));
        } catch (const std::exception&) {
            // A console that cannot be written has no one to tell.
        }
    }
    ConsoleInput::Restore();
    return 0;
}
