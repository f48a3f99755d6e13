/*
 * Turns the engine's message callback into a blocking inbox for a transfer run. The callback sorts
 * messages by label and kind and queues them under the mutex, and next() takes them in arrival
 * order; outgoing messages skip the queue and go straight to the engine. close() ends both
 * directions through one flag, which senders check and a waiting reader is woken to see.
 */
#include "tools/transferrun/DataChannelDemoLink.hpp"

#include <chrono>
#include <stdexcept>

#include "protocol/KXJSONCoding.hpp"
#include "transfer/FileTransferSender.hpp"

namespace kx {

DataChannelDemoLink::DataChannelDemoLink(LoopbackPeer& peer, const std::string& transferId,
                                         int patienceMs)
    : peer_(peer), fileLabel_("file-" + transferId), patienceMs_(patienceMs) {
    peer_.engine().callbacks().setOnDataChannelMessage(
        [this](const std::string& label, const std::vector<std::uint8_t>& bytes, bool isBinary) {
            if (isBinary && label == fileLabel_) {
                deliver(transferdemo::Incoming(std::in_place_type<transferdemo::Bytes>, bytes));
            } else if (!isBinary && label == "control") {
                try {
                    deliver(KXJSONCoding::decode<ControlChannelMessage>(std::string_view(
                        reinterpret_cast<const char*>(bytes.data()), bytes.size())));
                } catch (const std::exception&) {
                    // Not one of ours: dropped, as the controllers drop what they cannot read.
                }
            }
        });
}

DataChannelDemoLink::~DataChannelDemoLink() {
    // The callback captures this, so it is taken off the engine before the queue and mutex are
    // destroyed.
    peer_.engine().callbacks().setOnDataChannelMessage(nullptr);
}

void DataChannelDemoLink::deliver(transferdemo::Incoming incoming) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(incoming));
    }
    arrived_.notify_one();
}

void DataChannelDemoLink::sendControl(const ControlChannelMessage& message) {
    if (closed_) throw std::runtime_error("the other side is gone");
    peer_.engine().sendText(KXJSONCoding::encode(message), "control");
}

Task<void> DataChannelDemoLink::sendFrame(transferdemo::Bytes frame) {
    // Checked first: a channel whose peer died never drains, and the wait would run out.
    if (closed_) throw std::runtime_error("the other side is gone");
    NativeWebRTCEngine& engine = peer_.engine();
    if (!fileChannelOpen_) {
        co_await engine.openDataChannel(fileLabel_, true, std::nullopt, 5000);
        // Set only once the open has succeeded: if it throws, the next frame tries to open the
        // channel again.
        fileChannelOpen_ = true;
    }
    // The wait comes before the send, so the channel can briefly hold the limit plus one frame.
    co_await engine.waitForBufferedAmount(fileLabel_, FileTransferSender::bufferedLimit, 30000);
    // close() may have run while this coroutine was suspended above.
    if (closed_) throw std::runtime_error("the other side is gone");
    engine.sendData(frame, fileLabel_, true);
}

Task<void> DataChannelDemoLink::flush() {
    if (fileChannelOpen_ && !closed_)
        co_await peer_.engine().waitForBufferedAmount(fileLabel_, 0, 30000);
}

std::optional<transferdemo::Incoming> DataChannelDemoLink::next() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(patienceMs_),
                      [this] { return !queue_.empty() || closed_; });
    // Closing wins over queued messages: with three still waiting, next() answers none and they
    // stay unread. A timeout gives the same answer.
    if (queue_.empty() || closed_) return std::nullopt;
    transferdemo::Incoming incoming = std::move(queue_.front());
    queue_.pop_front();
    return incoming;
}

void DataChannelDemoLink::close() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex although it is atomic; otherwise the change could fall between
        // next()'s check and its sleep, and the reader would miss the wakeup and wait out its
        // patience.
        closed_ = true;
    }
    arrived_.notify_all();
}

}  // namespace kx
