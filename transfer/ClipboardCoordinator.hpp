#pragma once
// ClipboardCoordinator: one side's clipboard offers to its peer. It decides whether an offer
// may be made, numbers it ("clip-1", "clip-2", …), keeps the text and answers the peer's get
// for it. Thread-safe: one lock, any thread.
//
// Offered texts live only as long as the clipboard grant of the current session: turning the
// grant off or ending the session forgets them, and only the last 16 are kept. Ids keep
// counting across all of that, so an old id never names a newer text. A text is judged by the
// data message that carries it, as encoded for the wire (escapes included): one above
// maxMessageBytes is refused, and a received one of that size is dropped.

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
    // The largest message the "clip" data channel carries: the maximum message size both
    // engines advertise. A larger one closes the channel.
    static constexpr std::size_t channelMessageLimit = 256 * 1024;
    // Room kept below that limit for what the encoding of the same message may differ in.
    static constexpr std::size_t messageMargin = 1024;
    // Encoded bytes of the largest clip message this side sends or takes.
    static constexpr std::size_t maxMessageBytes = channelMessageLimit - messageMargin;
    static constexpr std::size_t keptOffers = 16;

    explicit ClipboardCoordinator(bool allowed);

    // Turning the grant off forgets every offer.
    void setAllowed(bool allowed);
    bool isAllowed() const;
    void setAutoSyncEnabled(bool enabled);
    bool isAutoSyncEnabled() const;

    // Throws disabledInViewOnly when not allowed; answers none (recording nothing) unless the
    // user asked or automatic sync is on; then throws textTooLarge when the data message that
    // would answer the offer encodes to more than maxMessageBytes (EncodingError for a text
    // that is not UTF-8).
    std::optional<ClipChannelMessage> makeOffer(std::string text, bool userInitiated);
    // Throws disabledInViewOnly when not allowed and unknownOfferId for an id not kept or a
    // kind other than text.
    ClipChannelMessage answerRequest(const std::string& id, ClipboardKind kind) const;

    // At session end: every offer is forgotten.
    void forgetOffers();

    // The text of a peer's data message that may go into the clipboard: none for another kind,
    // no text, a text that is not UTF-8, or a message that encodes to more than maxMessageBytes.
    static std::optional<std::string> acceptedText(const ClipDataMessage& message);

    // Bytes of message as sent on the channel; throws EncodingError for a text that is not UTF-8.
    static std::size_t encodedBytes(const ClipChannelMessage& message);

  private:
    mutable std::mutex mutex_;
    bool allowed_;
    bool autoSyncEnabled_ = false;
    std::deque<std::pair<std::string, std::string>> offeredTexts_;  // oldest first
    std::uint64_t lastOfferCounter_ = 0;
};

}  // namespace kx
