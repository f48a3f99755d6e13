/*
 * Drives engines through a harness that supplies the executor, the engines and the passing of
 * time, so the same tests fit different implementations. An operation goes through the harness's
 * start into a shared outcome, the test waits until that outcome is done, and then takes the value
 * or gets the error rethrown. Callbacks arriving on engine threads are gathered in a locked log
 * that the tests poll. The tests cover behaviour after and during a close, channels before
 * negotiation, the handling of loopback candidates, and a full exchange of messages between two
 * engines.
 */
#pragma once
// WebRTCEngineContract: the behaviour every WebRTCEngine keeps, as one typed test suite. An
// implementation's tests instantiate it with a harness:
//
//   struct MyHarness {
//       std::shared_ptr<WebRTCEngine> make(const WebRTCEngineConfiguration&);
//       // A host-side and a viewer-side engine joined by their transport, not negotiated,
//       // and the loopback bridge port each is to be given.
//       EnginePair makePair();
//       // Starts task on the harness's executor.
//       template <class T> std::shared_ptr<ContractOutcome<T>> start(Task<T> task);
//       // Lets time pass and events arrive until condition holds; false when it never does
//       // within the harness's patience.
//       bool waitUntil(const std::function<bool()>& condition);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, WebRTCEngineContract, ::testing::Types<MyHarness>);

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "KXMedia/WebRTCEngine.hpp"

namespace kx::testing {

struct EnginePair {
    std::shared_ptr<WebRTCEngine> host;
    std::shared_ptr<WebRTCEngine> viewer;
    std::uint16_t hostBridgePort = 0;
    std::uint16_t viewerBridgePort = 0;
};

// Carries one result from the executor to the test thread, with all access under the mutex. An
// operation without a result uses monostate as its value, so both kinds share the same code.
template <class T>
struct ContractOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    mutable std::mutex mutex;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;

    bool isDone() const {
        std::lock_guard lock(mutex);
        return done;
    }
    // The value, or the error rethrown.
    Value take() {
        std::lock_guard lock(mutex);
        // To be called once, after isDone has returned true: the value is moved out, and before
        // completion there is none to move. An error takes precedence over the value.
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Awaits task and records how it ended; the harness spawns this.
template <class T>
Task<void> completeInto(Task<T> task, std::shared_ptr<ContractOutcome<T>> outcome) {
    // The result is gathered in locals and the outcome is locked only after the await, so the
    // mutex is not held while the task is suspended.
    std::exception_ptr error;
    std::optional<typename ContractOutcome<T>::Value> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace();
        } else {
            value.emplace(co_await std::move(task));
        }
    } catch (...) {
        // Any exception is stored rather than left to escape, so a failing task still completes
        // its outcome and the waiting test gets to see the error.
        error = std::current_exception();
    }
    // All three fields change under one lock, so whoever sees done set also sees the value or
    // error that belongs to it.
    std::lock_guard lock(outcome->mutex);
    outcome->value = std::move(value);
    outcome->error = error;
    outcome->done = true;
}

// What the callbacks saw, and on which threads.
struct EventLog {
    std::mutex mutex;
    std::set<std::string> opened;
    std::vector<std::string> messages;  // "label:text"
    std::set<std::thread::id> threads;

    // Both callbacks capture this log by pointer, so it must outlive the engine and any thread
    // that may still deliver an event.
    void watch(WebRTCEngine& engine) {
        engine.callbacks().setOnDataChannelOpen([this](const std::string& label) {
            std::lock_guard lock(mutex);
            opened.insert(label);
            threads.insert(std::this_thread::get_id());
        });
        engine.callbacks().setOnDataChannelMessage(
            [this](const std::string& label, const std::vector<std::uint8_t>& bytes, bool) {
                std::lock_guard lock(mutex);
                // The bytes go into the string unchanged, control characters included: 1, 2, 3 on
                // file-t1 is logged as "file-t1:\x01\x02\x03".
                messages.push_back(label + ":" + std::string(bytes.begin(), bytes.end()));
                threads.insert(std::this_thread::get_id());
            });
    }
    // True only when every given label has opened; other labels in the log do not matter.
    bool hasOpened(std::initializer_list<const char*> labels) {
        std::lock_guard lock(mutex);
        for (const char* label : labels)
            if (!opened.contains(label)) return false;
        return true;
    }
    bool hasMessage(const std::string& entry) {
        std::lock_guard lock(mutex);
        return std::find(messages.begin(), messages.end(), entry) != messages.end();
    }
};

template <class Harness>
class WebRTCEngineContract : public ::testing::Test {
  protected:
    template <class T>
    T await(Task<T> task) {
        auto outcome = harness.start(std::move(task));
        EXPECT_TRUE(harness.waitUntil([&] { return outcome->isDone(); }));
        if constexpr (std::is_void_v<T>)
            outcome->take();
        else
            return outcome->take();
    }
    // The error an awaited operation ended with.
    template <class T>
    std::optional<WebRTCEngineError> awaitError(Task<T> task) {
        // Catches engine errors only. Any other exception passes through and fails the test, and
        // an empty result means that the operation succeeded.
        try {
            await(std::move(task));
        } catch (const WebRTCEngineError& error) {
            return error;
        }
        return std::nullopt;
    }
    // Negotiates pair without deferring either loopback candidate.
    void negotiate(EnginePair& pair) {
        // The steps cannot be reordered, as each one needs the text the one before it produced:
        // the viewer offers, the host answers, the viewer accepts.
        const std::string offer = await(pair.viewer->createOffer());
        const std::string answer =
            await(pair.host->acceptOfferAndCreateAnswer(offer, pair.hostBridgePort, false));
        await(pair.viewer->acceptAnswer(answer, pair.viewerBridgePort, false));
    }

    Harness harness;
};

TYPED_TEST_SUITE_P(WebRTCEngineContract);

TYPED_TEST_P(WebRTCEngineContract, AwaitedOperationsCompleteAfterClose) {
    auto viewer = this->harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    auto host = this->harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::host));
    // Made while both engines are open, so that the host's later refusal comes from being closed
    // and not from an unusable offer. The explicit this is needed because the fixture is a base
    // class that depends on the template parameter.
    const std::string offer = this->await(viewer->createOffer());
    viewer->close();
    host->close();
    EXPECT_TRUE(this->awaitError(viewer->createOffer()));
    EXPECT_TRUE(this->awaitError(viewer->acceptAnswer("v=0\r\n", 40000, false)));
    EXPECT_TRUE(this->awaitError(host->acceptOfferAndCreateAnswer(offer, 40000, false)));
    EXPECT_TRUE(this->awaitError(viewer->allowLoopbackCandidate()));
    const auto open = this->awaitError(viewer->openDataChannel("file-1", true, std::nullopt, 5000));
    ASSERT_TRUE(open);
    // The error has to say that the channel is not open; running into the 5000 time-out would be
    // the wrong ending.
    EXPECT_TRUE(open->template is<webrtc::DataChannelNotOpen>());
    // Unlike the calls above, this wait ends without an error on a closed engine, so a sender
    // draining its buffer is not left hanging.
    this->await(viewer->waitForBufferedAmount("control", 0, 30000));
    const WebRTCEngineStats stats = this->await(viewer->collectStats());
    // The two connection states may differ between implementations, so they are taken from the
    // result itself. Everything else must equal the seed values.
    EXPECT_EQ(stats, WebRTCEngineStats::seed(stats.iceConnectionState, stats.peerConnectionState));
}

TYPED_TEST_P(WebRTCEngineContract, PendingOpenCompletesWhenClosed) {
    auto viewer = this->harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    // Never negotiated, so the channel cannot open before the time-out of a minute.
    auto outcome =
        this->harness.start(viewer->openDataChannel("file-2", true, std::nullopt, 60000));
    // Shows that the open is really pending, so the completion checked below is caused by the
    // close.
    EXPECT_FALSE(outcome->isDone());
    viewer->close();
    ASSERT_TRUE(this->harness.waitUntil([&] { return outcome->isDone(); }));
    EXPECT_THROW(outcome->take(), WebRTCEngineError);

    // An offer under way when the engine closes completes too (with its text or an error).
    auto other = this->harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    auto offer = this->harness.start(other->createOffer());
    other->close();
    // Both endings are allowed here, so the outcome is not taken: a stored error would be rethrown
    // and fail the test.
    ASSERT_TRUE(this->harness.waitUntil([&] { return offer->isDone(); }));
}

TYPED_TEST_P(WebRTCEngineContract, EverythingAfterCloseIsHarmless) {
    auto host = this->harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::host));
    host->close();
    host->close();
    EXPECT_TRUE(host->isClosed());
    try {
        host->sendText("{}", "control");
        // Reached only when the send does not throw, which would let the message vanish unnoticed.
        ADD_FAILURE() << "send on a closed engine";
    } catch (const WebRTCEngineError& error) {
        EXPECT_TRUE(error.is<webrtc::DataChannelNotOpen>());
        EXPECT_EQ(error.text(), "control");
    }
    auto frame = PixelBuffer::create(64, 32);
    ASSERT_TRUE(frame);
    host->pushHostVideoFrame(*frame, 1'000'000, VideoRotation::rotation0);
    host->setLocalAudioEnabled(false);
    host->setRemoteAudioEnabled(false);
    host->applyVideoSenderLimits(3'000'000, 300'000, 30);
    host->closeDataChannel("control");
    EXPECT_FALSE(host->isDataChannelOpen("control"));
    // An empty result means that there is no such channel, as distinct from 0, which is an
    // existing channel with nothing queued.
    EXPECT_FALSE(host->bufferedAmount("control"));
    // An engine may have no custom audio device, in which case this part is skipped.
    if (auto audio = host->customAudioDevice()) {
        std::vector<float> samples(960, 0.25f);
        audio->enqueueRecordedFloat32Samples(samples.data(), 480, 2);
        // The pull reports failure and still silences the buffer: 480 frames of 2 channels are the
        // 960 samples, and the first goes from 0.25 to 0.
        EXPECT_FALSE(audio->pullPlayoutInterleavedFloat32Samples(samples.data(), 480, 2, 1.0f));
        EXPECT_EQ(samples[0], 0.0f);
    }
}

TYPED_TEST_P(WebRTCEngineContract, ViewerChannelsBeforeNegotiation) {
    auto viewer = this->harness.make(WebRTCEngineConfiguration::forSession(DeviceRole::viewer));
    for (const char* label : {"control", "input", "pointer", "clip"}) {
        // The four fixed channels already exist before any negotiation: they report 0 queued bytes
        // instead of nothing, though none of them is open yet.
        EXPECT_EQ(viewer->bufferedAmount(label), std::optional<std::uint64_t>(0)) << label;
        EXPECT_FALSE(viewer->isDataChannelOpen(label)) << label;
    }
    EXPECT_FALSE(viewer->bufferedAmount("file-9"));
    try {
        viewer->sendText("{}", "control");  // still connecting
        ADD_FAILURE() << "send before open";
    } catch (const WebRTCEngineError& error) {
        EXPECT_EQ(error.text(), "control");
    }
    // A time-out of 0 expires without any peer, which gives the time-out error at once instead of
    // a long wait.
    const auto timeout = this->awaitError(viewer->openDataChannel("file-3", true, std::nullopt, 0));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->text(), "file-3 open timeout");
    EXPECT_TRUE(viewer->bufferedAmount("file-3"));  // the created channel stays
    this->await(viewer->waitForBufferedAmount("file-3", 0, 0));
    // Waiting on a label that has no channel completes normally, since there is nothing to drain.
    this->await(viewer->waitForBufferedAmount("missing", 0, 30000));
}

TYPED_TEST_P(WebRTCEngineContract, DescriptionsLeaveWithoutCandidates) {
    auto pair = this->harness.makePair();
    const std::string offer = this->await(pair.viewer->createOffer());
    // Guards the two checks after it, which an empty description would pass as well.
    EXPECT_NE(offer.find("m="), std::string::npos);
    EXPECT_EQ(offer.find("a=candidate:"), std::string::npos);
    EXPECT_EQ(offer.find("a=end-of-candidates"), std::string::npos);
    const std::string answer =
        this->await(pair.host->acceptOfferAndCreateAnswer(offer, pair.hostBridgePort, true));
    EXPECT_EQ(answer.find("a=candidate:"), std::string::npos);
    EXPECT_FALSE(pair.host->isLoopbackCandidateInjected());  // deferred
    this->await(pair.host->allowLoopbackCandidate());
    EXPECT_TRUE(pair.host->isLoopbackCandidateInjected());
    this->await(pair.host->allowLoopbackCandidate());  // a second call adds nothing
    EXPECT_TRUE(pair.host->isLoopbackCandidateInjected());
    // A permission given before the exchange makes a deferred exchange add it at once.
    this->await(pair.viewer->allowLoopbackCandidate());
    // The permission is remembered, but before the answer is accepted there is no exchange to add
    // the candidate to.
    EXPECT_FALSE(pair.viewer->isLoopbackCandidateInjected());
    this->await(pair.viewer->acceptAnswer(answer, pair.viewerBridgePort, true));
    EXPECT_TRUE(pair.viewer->isLoopbackCandidateInjected());
}

TYPED_TEST_P(WebRTCEngineContract, ChannelsOpenAndCarryMessagesFromEngineThreads) {
    EventLog hostLog, viewerLog;  // outlives the engines and their threads
    auto pair = this->harness.makePair();
    // The logs are attached before negotiating, because a channel that opened earlier would be
    // missed and the wait for it would fail.
    hostLog.watch(*pair.host);
    viewerLog.watch(*pair.viewer);
    this->negotiate(pair);
    ASSERT_TRUE(this->harness.waitUntil([&] {
        return hostLog.hasOpened({"control", "input", "pointer", "clip"}) &&
               viewerLog.hasOpened({"control", "input", "pointer", "clip"});
    }));
    EXPECT_TRUE(pair.host->isDataChannelOpen("pointer"));
    pair.viewer->sendText("hello", "control");
    pair.host->sendText("welcome", "control");
    ASSERT_TRUE(this->harness.waitUntil([&] {
        return hostLog.hasMessage("control:hello") && viewerLog.hasMessage("control:welcome");
    }));

    this->await(pair.viewer->openDataChannel("file-t1", true, std::nullopt, 5000));
    // Only the viewer opens this channel; the host learns of it through its own open event.
    ASSERT_TRUE(this->harness.waitUntil([&] { return hostLog.hasOpened({"file-t1"}); }));
    pair.viewer->sendData({1, 2, 3}, "file-t1", true);
    this->await(pair.viewer->waitForBufferedAmount("file-t1", 0, 30000));
    ASSERT_TRUE(
        this->harness.waitUntil([&] { return hostLog.hasMessage("file-t1:\x01\x02\x03"); }));

    for (EventLog* log : {&hostLog, &viewerLog}) {
        std::lock_guard lock(log->mutex);
        // Events must come from the engines' own threads. One recorded on the test's thread would
        // mean that a callback ran inside a call made by the test, where a caller holding a lock
        // could block itself.
        EXPECT_FALSE(log->threads.contains(std::this_thread::get_id()));
    }
    pair.viewer->closeDataChannel("file-t1");
    // Closing removes the channel on the viewer's side right away, without waiting for the host.
    EXPECT_FALSE(pair.viewer->bufferedAmount("file-t1"));
    pair.viewer->close();
    pair.host->close();
}

// A typed test runs only if it is listed here, and GoogleTest reports one that was defined but
// left out, so a new test needs its name added.
REGISTER_TYPED_TEST_SUITE_P(WebRTCEngineContract, AwaitedOperationsCompleteAfterClose,
                            PendingOpenCompletesWhenClosed, EverythingAfterCloseIsHarmless,
                            ViewerChannelsBeforeNegotiation, DescriptionsLeaveWithoutCandidates,
                            ChannelsOpenAndCarryMessagesFromEngineThreads);

}  // namespace kx::testing
