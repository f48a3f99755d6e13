#pragma once
// ViewerProgramCore: the viewer core of a program on this desktop, with its Linux ports: the
// signaling connection on the WebRTC engine, the network-path monitor, the sound server, the
// desktop clipboard, the login-password check of the application lock, the keyring for the
// identity, and the detection of a host program here. The one place where the VantorixViewer
// program and VantorixHost's viewer window build the core. Main thread (the Qt loop's
// executor); one per user through the core's lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerCore.hpp"

namespace kx {

class SettingsStore;
class SerialExecutor;
class TimerService;
class WebRTCEngineFactory;

struct ViewerProgramOptions {
    // A signaling server address to use and keep; refused addresses never reach here.
    std::optional<std::string> server;
    std::optional<std::filesystem::path> caFile;  // extra trusted certificates (PEM)
    // The viewer's data folder (identity, paired hosts); none: the user's viewer folder.
    std::optional<std::filesystem::path> folder;
    bool loopbackOnly = false;  // network probes on loopback only (test runs)
    // The program's own lines (ports that are missing, the refused stored server address).
    std::function<void(const std::string&)> say;
    // Test runs' measurements; none of them installed when unset. Every decoded frame also
    // goes to `frameTap` (held weakly by the video proxy, beside the canvas's target); the
    // sound backend is the one `wrapAudioBackend` makes around the real one; `eventTap` gets
    // every controller event as emitted, on the controller's executor.
    std::shared_ptr<VideoFrameTarget> frameTap;
    std::function<std::shared_ptr<ViewerAudioBackend>(std::shared_ptr<ViewerAudioBackend>)>
        wrapAudioBackend;
    ViewerSessionEvents::EventTap eventTap;
};

class ViewerProgramCore {
  public:
    // The core's lock: "VANTORIX_VIEWER_INSTANCE_NAME" when set (test runs), else the user's.
    static std::string lockName();
    // Where the lock's socket goes when another user holds its name: a folder of the user's
    // private runtime folder; empty without one (such a start then gives way).
    static std::filesystem::path lockFolder();
    // As a later start: asks the viewer holding the lock (under its name or in the lock folder)
    // to bring its window to the front; false when none was reached.
    static bool askHolderToComeForward();

    // The core is none when another viewer of this user holds the lock (openElsewhere). Throws
    // std::runtime_error when the CA file cannot be read.
    struct Made {
        std::unique_ptr<ViewerProgramCore> program;
        bool openElsewhere = false;
    };
    static Made create(ViewerProgramOptions options, Executor& main, SettingsStore& settings);

    ~ViewerProgramCore();
    ViewerProgramCore(const ViewerProgramCore&) = delete;
    ViewerProgramCore& operator=(const ViewerProgramCore&) = delete;

    ViewerCore& core() { return *core_; }
    const std::shared_ptr<ViewerCore>& shared() const { return core_; }
    Timers& timers();

    // Starts the core: monitor, identity, store, signaling.
    void start();
    // Ends the session, the monitor and signaling; awaited before the object goes.
    Task<> stop();

  private:
    struct Parts;
    ViewerProgramCore(std::unique_ptr<Parts> parts, std::shared_ptr<ViewerCore> core);
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<ViewerCore> core_;
};

}  // namespace kx
