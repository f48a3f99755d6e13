#pragma once
// HostClipboard: the session's clipboard sharing on the host, over the desktop's clipboard.
// While the session grants the clipboard, a viewer's offer is asked for at once (as text,
// whatever kinds it lists), a viewer's text goes into the desktop clipboard, and a viewer's get
// is answered with the desktop clipboard's text when it holds one. Without the grant every
// message is ignored. The host never offers on its own.
//
// Main thread. The desktop clipboard's calls block (an owner may answer late), so they run on
// an executor of their own and the handling resumes on the caller's executor afterwards. Texts
// whose data message encodes to more than ClipboardCoordinator::maxMessageBytes are neither
// written nor sent: the channel could not carry them. A clipboard text read for a get goes out
// only when the grant has held since the get arrived, so a text read for an ended session
// never reaches the next one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/Executor.hpp"
#include "transfer/ClipboardCoordinator.hpp"
#include "transfer/SystemClipboard.hpp"

namespace kx {

class HostClipboard final : public HostClipboardPort {
  public:
    using ControllerLookup = std::function<HostSessionControllerPort*()>;
    // What happened to the desktop clipboard, for the program's log; main thread.
    struct Observer {
        std::function<void(std::size_t bytes)> wroteViewerText;
        std::function<void(std::size_t bytes)> answeredGet;
    };

    // `clipboard` and `clipboardExecutor` outlive the object and every call still running.
    HostClipboard(SystemClipboard& clipboard, std::shared_ptr<Executor> clipboardExecutor,
                  ControllerLookup controller, Observer observer = {});

    void setAllowed(bool allowed) override;
    bool isAllowed() const { return coordinator_.isAllowed(); }
    Task<> handleMessage(ClipChannelMessage message) override;

  private:
    Task<> answerGet(ClipGetMessage get);
    Task<> writeText(std::string text);

    SystemClipboard& clipboard_;
    std::shared_ptr<Executor> clipboardExecutor_;
    ControllerLookup controller_;
    Observer observer_;
    ClipboardCoordinator coordinator_{false};
    std::uint64_t grantEpoch_ = 0;  // counts every change of the grant
};

}  // namespace kx
