#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sarvonite {

// The program as a service of the system's service manager (Windows). The manager's stop and
// shutdown controls post a stop, its parameter-change control a reload (ConsoleInput::Post).
class TService {
public:
    // When the service manager started this program: runs ABody as the service AName, tells the
    // manager it has stopped with ABody's result as its exit code (0: no failure), and gives
    // true. False at once when the program was started otherwise (always on Linux).
    static bool Run(const std::string& AName, const std::function<int()>& ABody);
    // From ABody: the service runs and takes stop, shutdown and parameter-change controls.
    static void Running();
    // From ABody: the service is stopping and needs up to AWaitHint more; each call is a new
    // step of the stop.
    static void Stopping(std::chrono::milliseconds AWaitHint);
    // The folder, ending with a separator, for what the service AName writes: on Windows
    // %ProgramData%\AName, made when missing, which the service's account may write while the
    // program's own folder stays the administrators'; elsewhere the program's folder. Raises
    // EOSError with the system's reason.
    static std::string DataFolder(const std::string& AName);
    // Tells the system's service manager how the service is (systemd's notifications, such as
    // "READY=1" or "STATUS=..."), when it asked to be told (NOTIFY_SOCKET); nothing otherwise, and
    // nothing on Windows, whose manager hears through Running and Stopping. A failure is ignored:
    // the manager's news never decides the service's work.
    static void Notify(const std::string& AState);
    // Whether the service manager asked to be told; a notice that costs something to make is
    // made only then.
    static bool Notifying();
};

// The folder AFolder, made when it is missing (its parent must exist); raises EOSError with the
// system's reason.
void MakeFolder(const std::string& AFolder);

}  // namespace sarvonite
