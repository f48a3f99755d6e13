#pragma once
// Test helpers of the pairing coordinators: a signaling transport that records what is sent
// (and can fail sends), envelopes as the server would deliver them, and calls left running
// on a manual executor while the test feeds them messages.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PairPayload.hpp"
#include "runtime/Clock.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx::test {

class RecordingTransport final : public SignalingTransport {
  public:
    explicit RecordingTransport(std::string deviceId) : deviceId_(std::move(deviceId)) {}

    const std::string& deviceId() const override { return deviceId_; }
    Task<std::optional<AuthOkBody>> authInfo() override { co_return std::nullopt; }
    // Numbers the envelopes "c-1", "c-2", ... in sending order. With onSend set, tells it of
    // each envelope and finishes the send only after what onSend posted has run.
    Task<std::string> send(WSMessageBody message, std::optional<std::string> re) override {
        if (failSends) throw std::runtime_error("send failed");
        sent.push_back(std::move(message));
        sentRe.push_back(std::move(re));
        std::string id = "c-" + std::to_string(sent.size());
        if (onSend) {
            onSend(id, sent.back());
            co_await Executor::current()->schedule();
        }
        co_return id;
    }
    // The id of the last envelope sent with a body of this kind.
    template <WSMessageBody::Case C>
    std::string idOfLast() const {
        for (std::size_t i = sent.size(); i > 0; --i)
            if (sent[i - 1].get<C>()) return "c-" + std::to_string(i);
        throw std::logic_error("nothing of that kind was sent");
    }
    Task<> setMessageHandler(MessageHandler) override { co_return; }

    template <WSMessageBody::Case C>
    std::vector<WSMessageBody::BodyOf<C>> sentOf() const {
        std::vector<WSMessageBody::BodyOf<C>> out;
        for (const auto& m : sent)
            if (const auto* body = m.get<C>()) out.push_back(*body);
        return out;
    }
    // The pairing payloads sent with "pair.send", decoded.
    std::vector<PairPayload> sentPayloads() const {
        std::vector<PairPayload> out;
        for (const auto& body : sentOf<WSMessageBody::Case::pairSend>())
            out.push_back(KXJSONCoding::fromJSONValue<PairPayload>(body.payload));
        return out;
    }
    template <class M>
    std::optional<M> lastPayload() const {
        std::optional<M> found;
        for (const auto& p : sentPayloads())
            if (const auto* m = p.get<M>()) found = *m;
        return found;
    }

    bool failSends = false;
    // Called inside send: a server's answer can arrive before the send has returned.
    std::function<void(const std::string& id, const WSMessageBody& message)> onSend;
    std::vector<WSMessageBody> sent;
    std::vector<std::optional<std::string>> sentRe;

  private:
    std::string deviceId_;
};

inline WSEnvelope fromServer(WSMessageBody body, std::optional<std::string> re = std::nullopt) {
    return WSEnvelope{1, "s-test", std::move(re), 0, std::move(body)};
}

inline WSEnvelope pairRecv(const std::string& inviteId, const std::string& from,
                           const PairPayload& payload) {
    return fromServer(PairRecvBody{inviteId, from, KXJSONCoding::toJSONValue(payload)});
}

inline WSEnvelope serverError(ProtocolErrorCode code, std::string message,
                              std::optional<std::string> re = std::nullopt) {
    return fromServer(WSErrorBody{code, std::move(message), std::nullopt}, std::move(re));
}

// A call started on the executor and run as far as it goes; the test reads it when done.
// The outcome is shared with the call, which may still end after the test let go of it.
template <class T>
class Running {
  public:
    Running(ManualExecutor& executor, Task<T> task)
        : outcome_(std::make_shared<detail::Outcome<T>>()) {
        spawn(executor, keep(std::move(task), outcome_));
        executor.runReady();
    }
    bool done() const { return outcome_->done; }
    // The value, or rethrows the error; the call must be done.
    T get() {
        if (!outcome_->done) throw std::logic_error("still running");
        if (outcome_->error) std::rethrow_exception(outcome_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome_->value);
    }
    template <class E>
    E error() {
        try {
            get();
        } catch (const E& e) {
            return e;
        }
        throw std::logic_error("no error of that type");
    }

  private:
    static Task<> keep(Task<T> task, std::shared_ptr<detail::Outcome<T>> outcome) {
        co_await detail::runInto(std::move(task), outcome.get());
    }
    std::shared_ptr<detail::Outcome<T>> outcome_;
};

// What both coordinators' tests start from: a manual executor, the coordinator's own identity
// with a recording transport and an in-memory store, a device that is not party to the
// pairing, and a wall clock the test moves.
class PairingFixture {
  protected:
    template <class T>
    T run(Task<T> task) {
        return runToEnd(*executor_, std::move(task));
    }
    WallClock clock() {
        return WallClock([this] { return now_; });
    }

    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    DeviceIdentity self_ = DeviceIdentity::generateSoftware();
    DeviceIdentity stranger_ = DeviceIdentity::generateSoftware();
    std::shared_ptr<RecordingTransport> transport_ =
        std::make_shared<RecordingTransport>(self_.deviceId());
    std::shared_ptr<LocalPairedDeviceStore> store_ =
        std::make_shared<LocalPairedDeviceStore>(executor_, std::nullopt, 100);
    std::int64_t now_ = 1'700'000'000'000;
};

}  // namespace kx::test
