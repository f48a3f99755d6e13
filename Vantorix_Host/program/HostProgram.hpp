#pragma once
// HostProgram: the host put together on this desktop, for every host program (each brings its
// own presenter). Start-up order: the single-instance rule (a second copy asks the first to come
// forward and goes), the signal handling, the open-files limit and its diagnostics line, then
// settings, identity, store, state, media, input, clipboard, files, session events, pairing,
// signaling, the permission refresh, the owner's operations and the lock observer. start() runs
// the start-up task on the main loop; quit() ends sessions and signaling and stops the loop.
//
// SIGINT and SIGTERM end the program within 5 s in every state (at once during start-up, on a
// second signal or past the quit's deadline).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "Vantorix_Host/HostFileTransfers.hpp"
#include "Vantorix_Host/HostPorts.hpp"

namespace kx {

class AppLanguageManager;
class HostAppState;
class HostOperations;
class HostPairingHandlers;
class HostPermissionRefresh;
class HostSessionEvents;
class HostSignalingSession;
class LocalPairedDeviceStore;
class MainLoopExecutor;
class SettingsStore;
class Timers;

struct HostProgramOptions {
    std::optional<std::string> server;
    std::optional<std::filesystem::path> caFile;  // trusted certificates (PEM)
    bool loopbackOnly = false;                    // network probes on loopback only
    bool loginLaunch = false;                     // started by the session: no first window
    bool skipSingleInstance = false;
    // The program's own lines (identity, store, input, clipboard, each step of a received
    // file, capture, instance).
    std::function<void(const std::string&)> say;
    // Sees every controller event first (on the controller's executor).
    std::function<void(const HostSessionEvent&)> eventTap;
    // Runs once the quit has stopped the main executor (a window toolkit's loop ends too).
    std::function<void()> onStopped;
    // Each captured frame's grab, hand-over and push times go into this file (FrameTimesFile).
    std::optional<std::filesystem::path> mediaLog;
    // The save dialog of the windowed program; none: an export is not saved anywhere.
    SaveLocationPicker* savePicker = nullptr;
};

class HostProgram {
  public:
    // None when another copy of the host runs (it was asked to come forward).
    static std::unique_ptr<HostProgram> launch(HostProgramOptions options,
                                               std::shared_ptr<MainLoopExecutor> main,
                                               HostPresenter& presenter);
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    HostAppState& state();
    HostOperations& operations();
    AppLanguageManager& languages();
    SettingsStore& settings();
    HostSessionEvents& events();
    HostPairingHandlers& pairing();
    HostPermissionRefresh& permissionRefresh();
    Timers& timers();
    const std::shared_ptr<LocalPairedDeviceStore>& store() const;
    const std::filesystem::path& storeFile() const;
    // The current connection's objects, or null.
    HostSignalingSession* session();

    // The start-up task; signals quit from now on.
    void start();
    // Ends the host session (hostQuit), stops the poll and signaling.
    Task<> shutDown();
    // shutDown, then the main loop stops; once.
    void quit();
    bool quitting() const;

    struct Parts;

  private:
    explicit HostProgram(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace kx
