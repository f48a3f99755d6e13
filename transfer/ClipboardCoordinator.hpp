#pragma once
// ClipboardCoordinator: one side's clipboard offers to its peer. It decides whether an offer
// may be made, numbers it ("clip-1", "clip-2", …), keeps the text and answers the peer's get
// for it. Thread-safe: one lock, any thread.
//
// Offered texts live only as long as the clipboard grant of the current session: turning the
// grant off or ending the session forgets them, and only the last 16 are kept. Ids keep
// counting across all of that, so an old id never names a newer text. Texts larger than one
// clip message can carry are refused, and received texts of that size are dropped.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "protocol/ClipChannelMessage.hpp"
#include "transfer/ClipboardError.hpp"

namespace kx {

class ClipboardCoordinator {
  public:
    // Bytes of UTF-8 text that fit one clip message with room for its JSON escapes.
    static constexpr std::size_t maxTextBytes = 256 * 1024;
    static constexpr std::size_t keptOffers = 16;

    explicit ClipboardCoordinator(bool allowed);

    // Turning the grant off forgets every offer.
    void setAllowed(bool allowed);
    bool isAllowed() const;
    void setAutoSyncEnabled(bool enabled);
    bool isAutoSyncEnabled() const;

    // Throws disabledInViewOnly when not allowed; answers none (recording nothing) unless the
    // user asked or automatic sync is on; then throws textTooLarge above maxTextBytes.
    std::optional<ClipChannelMessage> makeOffer(std::string text, bool userInitiated);
    // Throws disabledInViewOnly when not allowed and unknownOfferId for an id not kept or a
    // kind other than text.
    ClipChannelMessage answerRequest(const std::string& id, ClipboardKind kind) const;

    // At session end: every offer is forgotten.
    void forgetOffers();

    // The text of a peer's data message that may go into the clipboard: none for another kind,
    // no text, or a text above maxTextBytes.
    static std::optional<std::string> acceptedText(const ClipDataMessage& message);

  private:
    mutable std::mutex mutex_;
    bool allowed_;
    bool autoSyncEnabled_ = false;
    std::deque<std::pair<std::string, std::string>> offeredTexts_;  // oldest first
    std::uint64_t lastOfferCounter_ = 0;
};

}  // namespace kx
