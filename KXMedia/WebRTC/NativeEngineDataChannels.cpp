// The engine's data channels: made or received with their settings and observed, sends,
// opening and buffered-amount waits on 5 ms polls, closing, and their state.

#include "KXMedia/WebRTC/NativeEngineInternals.hpp"

#include "runtime/SleepFor.hpp"

namespace kx {

using namespace nativeengine;

// Returns null if the library refuses the channel; openDataChannel() turns that into an error.
rtc::scoped_refptr<::webrtc::DataChannelInterface> NativeWebRTCEngine::Impl::createDataChannel(
    const std::string& label, bool ordered, std::optional<std::int32_t> maxRetransmits) {
    ::webrtc::DataChannelInit init;
    init.ordered = ordered;
    // Left unset, the library sets no limit on retransmissions.
    if (maxRetransmits) init.maxRetransmits = *maxRetransmits;
    auto created = peerConnection->CreateDataChannelOrError(label, &init);
    if (!created.ok()) return nullptr;
    auto channel = created.MoveValue();
    // Must come before the guard below: observe() takes the same non-recursive lock, and calling
    // it under that guard would deadlock.
    observe(channel);
    std::lock_guard guard(lock);
    // A channel already stored under this label is replaced here, but its entry in observed keeps
    // it and its observer alive.
    dataChannels[label] = channel;
    settings[label] = ChannelSettings{ordered, maxRetransmits};
    return channel;
}

void NativeWebRTCEngine::Impl::observe(
    const rtc::scoped_refptr<::webrtc::DataChannelInterface>& channel) {
    auto observer = std::make_unique<ChannelObserver>(channel, callbacks);
    channel->RegisterObserver(observer.get());
    std::lock_guard guard(lock);
    // The library holds only a raw pointer to the observer, so the observer must be kept alive.
    // Moving the unique_ptr into the vector does not move the observer itself, so that pointer
    // stays valid.
    observed.emplace_back(channel, std::move(observer));
}

// Hands out a counted reference, so callers can use the channel after the lock is released even if
// it is removed meanwhile. Null means the label is unknown.
rtc::scoped_refptr<::webrtc::DataChannelInterface> NativeWebRTCEngine::Impl::channel(
    const std::string& label) const {
    std::lock_guard guard(lock);
    auto it = dataChannels.find(label);
    return it == dataChannels.end() ? nullptr : it->second;
}

void NativeWebRTCEngine::Impl::OnDataChannel(
    rtc::scoped_refptr<::webrtc::DataChannelInterface> remote) {
    bool isClosed;
    {
        std::lock_guard guard(lock);
        isClosed = closed;
    }
    if (isClosed) {
        remote->Close();
        return;
    }
    observe(remote);
    const std::string label = remote->label();
    {
        std::lock_guard guard(lock);
        dataChannels[label] = remote;
        // No limit is stored as nullopt, while zero is a real limit: -1 becomes nullopt, 0 stays 0
        // and 3 stays 3.
        const int retransmits = remote->maxRetransmitsOpt().value_or(-1);
        settings[label] = ChannelSettings{
            remote->ordered(),
            retransmits < 0 ? std::nullopt : std::optional<std::int32_t>(retransmits)};
    }
    // A channel can arrive already open, before the observer was registered to see that change, so
    // the opening is reported from here.
    if (remote->state() == ::webrtc::DataChannelInterface::kOpen) callbacks->dataChannelOpen(label);
}

void NativeWebRTCEngine::sendData(const std::vector<std::uint8_t>& bytes, const std::string& label,
                                  bool isBinary) {
    auto channel = impl_->channel(label);  // the reference under the lock, the state outside
    if (!channel || channel->state() != ::webrtc::DataChannelInterface::kOpen) throw notOpen(label);
    ::webrtc::DataBuffer buffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), isBinary);
    if (!channel->Send(buffer)) throw notOpen(label + " sendData returned false");
}

Task<void> NativeWebRTCEngine::openDataChannel(std::string label, bool ordered,
                                               std::optional<std::int32_t> maxRetransmits,
                                               std::int64_t timeoutMs) {
    // Keeps the Impl alive across the suspensions below, even if the engine object goes away.
    std::shared_ptr<Impl> self = impl_;
    if (self->closing.isCancelled()) throw notOpen(label);
    // A closing, closed or absent channel does not count, and a new one is created under the same
    // label.
    auto usable = [](const rtc::scoped_refptr<::webrtc::DataChannelInterface>& channel) {
        if (!channel) return false;
        const auto state = channel->state();
        return state == ::webrtc::DataChannelInterface::kConnecting ||
               state == ::webrtc::DataChannelInterface::kOpen;
    };
    auto channel = self->channel(label);
    if (usable(channel)) {
        if (channel->state() == ::webrtc::DataChannelInterface::kOpen) co_return;
    } else if (!self->createDataChannel(label, ordered, maxRetransmits)) {
        throw notOpen(label);
    }
    // Checked only after the channel is found or created: a timeout of 0 still leaves a new
    // channel behind, and an open one has already returned successfully.
    if (timeoutMs < 1) throw notOpen(label + " open timeout");
    // Time is counted in polls, not read from a clock. With a timeout of 12 the state is checked
    // at 0, 5 and 10, and the third sleep ends in the error because 10 + 5 >= 12.
    for (std::int64_t waited = 0;;) {
        // Looked up afresh on each poll, since the label may have been closed or given another
        // channel during the sleep. A missing entry counts as closed.
        auto current = self->channel(label);
        const auto state = current ? current->state() : ::webrtc::DataChannelInterface::kClosed;
        if (state == ::webrtc::DataChannelInterface::kOpen) co_return;
        if (state != ::webrtc::DataChannelInterface::kConnecting) throw notOpen(label);
        co_await sleepFor(self->timers, 5, self->closing);
        if (self->closing.isCancelled()) throw notOpen(label);
        if (waited + 5 >= timeoutMs) throw notOpen(label + " open timeout");
        waited += 5;
    }
}

// Returns normally in every case: buffer drained, channel gone, engine closing or time used up. A
// caller that needs to know which must check for itself.
Task<void> NativeWebRTCEngine::waitForBufferedAmount(std::string label, std::uint64_t threshold,
                                                     std::int64_t timeoutMs) {
    std::shared_ptr<Impl> self = impl_;
    if (timeoutMs <= 0) co_return;
    for (std::int64_t waited = 0;;) {
        auto channel = self->channel(label);
        if (!channel || channel->state() != ::webrtc::DataChannelInterface::kOpen ||
            channel->buffered_amount() <= threshold)
            co_return;
        co_await sleepFor(self->timers, 5, self->closing);
        if (self->closing.isCancelled()) co_return;
        if (waited + 5 >= timeoutMs) co_return;
        waited += 5;
    }
}

void NativeWebRTCEngine::closeDataChannel(const std::string& label) {
    rtc::scoped_refptr<::webrtc::DataChannelInterface> removed;
    {
        std::lock_guard guard(impl_->lock);
        auto it = impl_->dataChannels.find(label);
        if (it == impl_->dataChannels.end()) return;
        // Only the map entry goes. The copy in observed keeps the observer registered, so the
        // closed state still reaches the callbacks.
        removed = std::move(it->second);
        impl_->dataChannels.erase(it);
    }
    // Called after the lock is released, because closing is a library call.
    removed->Close();
}

// An unknown label gives nullopt, which differs from a known channel with 0 bytes queued.
std::optional<std::uint64_t> NativeWebRTCEngine::bufferedAmount(const std::string& label) const {
    auto channel = impl_->channel(label);
    if (!channel) return std::nullopt;
    return channel->buffered_amount();
}

bool NativeWebRTCEngine::isDataChannelOpen(const std::string& label) const {
    auto channel = impl_->channel(label);
    return channel && channel->state() == ::webrtc::DataChannelInterface::kOpen;
}

std::optional<NativeWebRTCEngine::ChannelSettings> NativeWebRTCEngine::channelSettings(
    const std::string& label) const {
    std::lock_guard guard(impl_->lock);
    // settings keeps its entry after closeDataChannel(), so dataChannels decides whether the label
    // exists. createDataChannel() and OnDataChannel() fill both maps in one locked step, so at()
    // finds the entry.
    if (!impl_->dataChannels.contains(label)) return std::nullopt;
    return impl_->settings.at(label);
}

}  // namespace kx
