/*
 * Keeps the texts this side has offered and hands one out when the peer asks for it by id.
 * makeOffer() checks permission and size, then stores the text and announces only its kind and
 * size; answerRequest() looks the id up later. Both directions measure a text by encoding the
 * whole data message, so sender and receiver apply the same limit.
 */
#include "transfer/ClipboardCoordinator.hpp"

#include "protocol/KXJSONCoding.hpp"

namespace kx {

ClipboardCoordinator::ClipboardCoordinator(bool allowed) : allowed_(allowed) {}

void ClipboardCoordinator::setAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    allowed_ = allowed;
    if (!allowed) offeredTexts_.clear();
}

bool ClipboardCoordinator::isAllowed() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

void ClipboardCoordinator::setAutoSyncEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    autoSyncEnabled_ = enabled;
}

bool ClipboardCoordinator::isAutoSyncEnabled() const {
    std::lock_guard lock(mutex_);
    return autoSyncEnabled_;
}

std::optional<ClipChannelMessage> ClipboardCoordinator::makeOffer(std::string text,
                                                                  bool userInitiated) {
    std::lock_guard lock(mutex_);
    if (!allowed_) throw ClipboardError(clipboard::DisabledInViewOnly{});
    if (!userInitiated && !autoSyncEnabled_) return std::nullopt;
    // Provisional until the counter moves below: with the counter at 4, a text refused as too
    // large leaves "clip-5" for the next offer.
    const std::string id = "clip-" + std::to_string(lastOfferCounter_ + 1);
    // Judged by the answer it will take: the get for this offer names this id.
    const std::size_t bytes = encodedBytes(
        ClipChannelMessage::data(ClipDataMessage{id, ClipboardKind::text, text, std::nullopt}));
    // The limit is 261120 encoded bytes. A text of 130560 double quotes already fails, since each
    // is escaped to two bytes and the message's own fields come on top.
    if (bytes > maxMessageBytes)
        throw ClipboardError(clipboard::TextTooLarge{bytes, maxMessageBytes});
    ++lastOfferCounter_;
    // Read before the text is moved away. This is the raw byte count, not the encoded one checked
    // above.
    const std::uint64_t size = text.size();
    offeredTexts_.emplace_back(id, std::move(text));
    // The 17th offer pushes out the first, and a get for "clip-1" then fails as unknown.
    if (offeredTexts_.size() > keptOffers) offeredTexts_.pop_front();
    return ClipChannelMessage::offer(ClipOfferMessage{id, {ClipboardKind::text}, {{"text", size}}});
}

ClipChannelMessage ClipboardCoordinator::answerRequest(const std::string& id,
                                                       ClipboardKind kind) const {
    std::lock_guard lock(mutex_);
    if (!allowed_) throw ClipboardError(clipboard::DisabledInViewOnly{});
    if (kind == ClipboardKind::text)
        for (const auto& [offerId, text] : offeredTexts_)
            if (offerId == id)
                return ClipChannelMessage::data(
                    ClipDataMessage{id, ClipboardKind::text, text, std::nullopt});
    throw ClipboardError(clipboard::UnknownOfferId{id});
}

void ClipboardCoordinator::forgetOffers() {
    std::lock_guard lock(mutex_);
    // The counter stays, so a late get for a forgotten id cannot match a newer text.
    offeredTexts_.clear();
}

std::optional<std::string> ClipboardCoordinator::acceptedText(const ClipDataMessage& message) {
    if (message.kind != ClipboardKind::text || !message.text) return std::nullopt;
    try {
        // Encoded afresh here, so the verdict rests on this side's encoding, not on the byte count
        // that arrived.
        if (encodedBytes(ClipChannelMessage::data(message)) > maxMessageBytes) return std::nullopt;
    } catch (const EncodingError&) {
        return std::nullopt;
    }
    return message.text;
}

std::size_t ClipboardCoordinator::encodedBytes(const ClipChannelMessage& message) {
    return KXJSONCoding::makeEncoder().encode(message).size();
}

}  // namespace kx
