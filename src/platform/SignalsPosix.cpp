// SIGPIPE ignored. The signals that the watcher takes are blocked in every thread from the
// start (threads inherit the mask) and taken by one thread of its own in sigwait, which does the
// action each one maps to: the Firebird client installs handlers of its own for some of them when
// it first connects, and a blocked signal never reaches those. The faults (SIGABRT, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, ...) are raised in the thread at fault, so no other thread can wait for
// them; they and the other signals whose default ends the process get a handler that gives the
// console back first. SIGHUP means that the terminal went away, an orderly stop; without a
// terminal nothing hangs up, and SIGHUP is what a daemon is sent to read its settings again.

#include "platform/Signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/ConsoleInput.h"

namespace sarvonite {

namespace {

enum class TSignalAction {
    // The console given back, then the signal's default action, which ends the process.
    End,
    // An orderly stop asked for, as ESC asks; asked again once the stop has begun, End.
    Stop,
    // The roster asked to be read again.
    Reload,
    // Stop with a terminal, Reload without one.
    HangUp,
    // The console given back while the process is stopped, readied again when it continues.
    Suspend,
    // The console readied again: the process was stopped without being told (SIGSTOP).
    Continue,
};

struct TWatchedSignal {
    int signal;
    TSignalAction action;
};

const TWatchedSignal WatchedSignals[] = {
    {SIGINT, TSignalAction::Stop},  {SIGTERM, TSignalAction::Stop},    {SIGHUP, TSignalAction::HangUp},
    {SIGQUIT, TSignalAction::End},  {SIGUSR1, TSignalAction::Reload},  {SIGTSTP, TSignalAction::Suspend},
    {SIGCONT, TSignalAction::Continue},
};

const int FaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,    SIGTRAP,   SIGSYS,  SIGXCPU,
                            SIGXFSZ, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR, SIGIO};

// Whether standard input was a terminal at the start: once it has hung up, it may no longer
// look like one.
bool WithTerminal = false;

TSignalAction ActionOf(int ASignal) {
    for (const TWatchedSignal& watched : WatchedSignals) {
        if (watched.signal == ASignal) return watched.action;
    }
    return TSignalAction::End;
}

// Raises ASignal at its default action in this thread alone; gives back when that action
// (a stop) is over.
void RaiseAtDefault(int ASignal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(ASignal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, ASignal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(ASignal);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

void Perform(TSignalAction AAction, int ASignal) {
    if (AAction == TSignalAction::HangUp) AAction = WithTerminal ? TSignalAction::Stop : TSignalAction::Reload;
    switch (AAction) {
        case TSignalAction::Stop:
            if (!ConsoleInput::Post(TConsoleEvent::Stop)) break;
            // A stop under way: this one ends the process at once.
            [[fallthrough]];
        case TSignalAction::End:
            ConsoleInput::Restore();
            RaiseAtDefault(ASignal);
            break;
        case TSignalAction::Reload:
        case TSignalAction::HangUp:
            ConsoleInput::Post(TConsoleEvent::Reload);
            break;
        case TSignalAction::Suspend:
            ConsoleInput::Suspend();
            RaiseAtDefault(ASignal);
            // Continued, or never stopped: the system ignores the stop of an orphaned group.
            ConsoleInput::Resume();
            break;
        case TSignalAction::Continue:
            ConsoleInput::Resume();
            break;
    }
}

void Watch(sigset_t ASignals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&ASignals, &signal) == 0) Perform(ActionOf(signal), signal);
    }
}

// Only async-signal-safe calls: the console given back, then the signal's default action.
void OnFault(int ASignal) {
    ConsoleInput::RestoreInHandler();
    signal(ASignal, SIG_DFL);
    raise(ASignal);
}

}  // namespace

void Signals::Install() {
    WithTerminal = ConsoleInput::Interactive();
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (const TWatchedSignal& watched : WatchedSignals) sigaddset(&signals, watched.signal);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    try {
        std::thread(Watch, signals).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    struct sigaction fault {};
    fault.sa_handler = OnFault;
    sigemptyset(&fault.sa_mask);
    for (int signal : FaultSignals) sigaction(signal, &fault, nullptr);
}

}  // namespace sarvonite
