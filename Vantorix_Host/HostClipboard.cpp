#include "Vantorix_Host/HostClipboard.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "runtime/RuntimeLog.hpp"

namespace kx {

HostClipboard::HostClipboard(SystemClipboard& clipboard,
                             std::shared_ptr<Executor> clipboardExecutor,
                             ControllerLookup controller, Observer observer)
    : clipboard_(clipboard),
      clipboardExecutor_(std::move(clipboardExecutor)),
      controller_(std::move(controller)),
      observer_(std::move(observer)) {}

void HostClipboard::setAllowed(bool allowed) {
    if (allowed != coordinator_.isAllowed()) ++grantEpoch_;
    coordinator_.setAllowed(allowed);
}

Task<> HostClipboard::handleMessage(ClipChannelMessage message) {
    using Kind = ClipChannelMessage::Kind;
    if (!coordinator_.isAllowed()) co_return;
    if (const auto* offer = message.get<Kind::offer>()) {
        // Asked for as text at once, whatever the offer lists.
        if (auto* controller = controller_ ? controller_() : nullptr)
            controller->sendClipboard(
                ClipChannelMessage::get(ClipGetMessage{offer->id, ClipboardKind::text}));
    } else if (const auto* get = message.get<Kind::get>()) {
        co_await answerGet(*get);
    } else if (const auto* data = message.get<Kind::data>()) {
        if (auto text = ClipboardCoordinator::acceptedText(*data))
            co_await writeText(std::move(*text));
    }
}

Task<> HostClipboard::answerGet(ClipGetMessage get) {
    const std::uint64_t epoch = grantEpoch_;
    Executor* back = Executor::current();
    co_await clipboardExecutor_->schedule();
    std::optional<std::string> text;
    try {
        text = clipboard_.readText();
    } catch (const std::exception& error) {
        runtimeLog(std::string("clipboard read failed: ") + error.what());
    }
    if (back) co_await back->schedule();

    if (epoch != grantEpoch_ || !coordinator_.isAllowed()) co_return;
    if (!text || text->empty()) co_return;  // nothing to answer with
    const std::size_t bytes = text->size();
    ClipChannelMessage answer = ClipChannelMessage::data(
        ClipDataMessage{std::move(get.id), ClipboardKind::text, std::move(text), std::nullopt});
    // Judged as sent: escapes and the peer's id count against the channel's limit.
    std::size_t encoded = 0;
    try {
        encoded = ClipboardCoordinator::encodedBytes(answer);
    } catch (const std::exception&) {
        runtimeLog("clipboard text of " + std::to_string(bytes) + " bytes is not UTF-8");
        co_return;
    }
    if (encoded > ClipboardCoordinator::maxMessageBytes) {
        runtimeLog("clipboard text of " + std::to_string(bytes) + " bytes (" +
                   std::to_string(encoded) + " as sent) is too large to send");
        co_return;
    }
    auto* controller = controller_ ? controller_() : nullptr;
    if (!controller) co_return;
    controller->sendClipboard(std::move(answer));
    if (observer_.answeredGet) observer_.answeredGet(bytes);
}

Task<> HostClipboard::writeText(std::string text) {
    const std::size_t bytes = text.size();
    Executor* back = Executor::current();
    co_await clipboardExecutor_->schedule();
    bool written = false;
    try {
        clipboard_.writeText(std::move(text));
        written = true;
    } catch (const std::exception& error) {
        runtimeLog(std::string("clipboard write failed: ") + error.what());
    }
    if (back) co_await back->schedule();
    if (written && observer_.wroteViewerText) observer_.wroteViewerText(bytes);
}

}  // namespace kx
