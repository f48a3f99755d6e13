#pragma once
// ViewerPairing: pairing this viewer with a host by pairing link or 6-digit code. Main thread.
//
// One attempt at a time: a second call while one runs is refused. Every wait of an attempt is
// bounded (an invite lives 120 s; after waitLimitMs the attempt ends with timeout), and the
// attempt ends when the dialog closes (cancelPairing) or when its signaling connection is torn
// down. The attempt keeps the coordinator that was current when it started. Without a saved
// identity pairing is refused: the host would store a key the next start no longer has.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

// The text the add-device dialog shows for a pairing failure.
std::string pairingErrorText(const std::exception& error);

class ViewerPairing : public std::enable_shared_from_this<ViewerPairing> {
  public:
    static constexpr std::int64_t waitLimitMs = 150'000;

    ViewerPairing(ViewerAppState& state, Executor& main, Timers& timers,
                  std::shared_ptr<ViewerHostList> hosts);

    Task<> pairWithLink(std::string uri);
    Task<> pairWithCode(std::string code);
    // Ends the running attempt (the dialog closed or opened again); nothing is shown for it.
    void cancelPairing();

  private:
    enum class Mode { link, code };
    Task<> pair(Mode mode, std::string input);
    static Task<> deadline(std::weak_ptr<ViewerPairing> weak,
                           std::shared_ptr<ViewerPairingPort> port, std::shared_ptr<bool> timedOut,
                           Timers* timers, CancelToken token);
    Task<> endAttempt(std::shared_ptr<ViewerPairingPort> port);

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<ViewerHostList> hosts_;
    std::optional<CancelToken> attempt_;
    std::shared_ptr<bool> silenced_;  // the running attempt was cancelled by the dialog
    std::shared_ptr<ViewerPairingPort> attemptPort_;
};

}  // namespace kx
