// Arbitrary relayed pairing payloads, from the viewer or from another device, reach a host
// with an open invite and a viewer waiting for its host: neither coordinator throws, and
// nothing from another device than the bound peer changes the host's invite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/ViewerPairingCoordinator.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PairingQRPayload.hpp"
#include "runtime/ManualExecutor.hpp"

namespace {

using namespace kx;

// Stands in for the signaling link of both coordinators. Sends succeed at once with ids "c-1",
// "c-2" and so on, and their content is dropped, as is the message handler. A coordinator
// therefore hears nothing but what the target passes to handleEnvelope.
class SilentTransport final : public SignalingTransport {
  public:
    explicit SilentTransport(std::string id) : id_(std::move(id)) {}
    const std::string& deviceId() const override { return id_; }
    Task<std::optional<AuthOkBody>> authInfo() override { co_return std::nullopt; }
    Task<std::string> send(WSMessageBody, std::optional<std::string>) override {
        co_return "c-" + std::to_string(++sent_);
    }
    Task<> setMessageHandler(MessageHandler) override { co_return; }

  private:
    std::string id_;
    std::uint64_t sent_ = 0;
};

// What the runs share. The coordinators are made anew for each input, but the executor is not, so
// a run must leave nothing waiting on it: work left behind would resume during a later input and
// make a crash hard to reproduce.
struct World {
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    DeviceIdentity host = DeviceIdentity::generateSoftware();
    DeviceIdentity viewer = DeviceIdentity::generateSoftware();
    DeviceIdentity stranger = DeviceIdentity::generateSoftware();
};

// Built on the first call and kept for the life of the process, so the three key pairs are
// generated once and not per input.
World& world() {
    static World w;
    return w;
}

// The envelope in which a relayed pairing payload arrives. The sender is the id given here,
// whatever the payload says about itself.
WSEnvelope recv(std::string inviteId, std::string from, JSONValue payload) {
    return WSEnvelope{1, "s-1", std::nullopt, 0,
                      PairRecvBody{std::move(inviteId), std::move(from), std::move(payload)}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte steers the run and the rest is the payload's JSON. Bit 0 makes the stranger
    // the sender, bit 1 lets the viewer's genuine hello go first. With 0x03 the host has a bound
    // viewer when the stranger's message arrives; with 0x00 the viewer's fuzzed message is the
    // first the invite sees.
    if (size < 1) return 0;
    std::optional<JSONValue> payload;
    try {
        payload = KXJSONCoding::decode<JSONValue>(
            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::exception&) {
        return 0;
    }
    World& w = world();
    const bool fromStranger = data[0] & 1;
    std::int64_t now = 1'700'000'000'000;
    // The clock reads the local by reference, so that variable has to outlive both coordinators.
    // It is not moved during a run, so no time passes on this clock.
    WallClock clock([&now] { return now; });

    // The host: an open invite, answered by the viewer in QR mode, then the fuzzed message.
    auto host = std::make_shared<HostPairingCoordinator>(
        w.executor, w.host, std::make_shared<SilentTransport>(w.host.deviceId()),
        std::make_shared<LocalPairedDeviceStore>(w.executor, std::nullopt, 10), "127.0.0.1", "Host",
        "Mac", clock);
    std::optional<ActivePairingInvite> invite;
    // The coordinator and the result pointer are passed as parameters and not captured: the
    // closure is a temporary that is gone after this statement, while parameters are kept in the
    // coroutine's own frame until it ends.
    spawn(*w.executor,
          [](std::shared_ptr<HostPairingCoordinator> h,
             std::optional<ActivePairingInvite>* out) -> Task<> {
              try {
                  *out = co_await h->openInvite(120);
              } catch (const std::exception&) {
              }
          }(host, &invite));
    // Lets openInvite get as far as it can before the server's answer is delivered. The answer
    // would otherwise find no request to belong to.
    w.executor->runReady();
    spawn(*w.executor, host->handleEnvelope(
                           WSEnvelope{1, "s-0", std::nullopt, 0, PairInviteOkBody{std::nullopt}}));
    w.executor->runReady();
    // No fuzzed byte has reached the host yet, so a missing invite is a broken set-up. Aborting
    // keeps such a run from passing without testing anything.
    if (!invite) std::abort();
    const auto nV = KXRandom::bytes(32);
    if (data[0] & 2) {
        PairPayload hello = PairingCrypto::makeHelloQR(w.viewer, invite->secretS, invite->inviteId,
                                                       "Viewer", "iPad", nV);
        spawn(*w.executor, host->handleEnvelope(recv(invite->inviteId, w.viewer.deviceId(),
                                                     KXJSONCoding::toJSONValue(hello))));
        w.executor->runReady();
    }
    // The payload is copied here because the viewer half below delivers it a second time. The
    // handler is spawned without a try block, unlike openInvite: an exception is no accepted
    // outcome of a message.
    spawn(*w.executor, host->handleEnvelope(recv(
                           invite->inviteId,
                           fromStranger ? w.stranger.deviceId() : w.viewer.deviceId(), *payload)));
    w.executor->runReady();
    // Checked only when the hello went first, since before that the invite has no bound peer to be
    // protected from others. The check asks whether an invite is still active.
    if (fromStranger && (data[0] & 2)) {
        bool stillOpen = false;
        spawn(*w.executor, [](std::shared_ptr<HostPairingCoordinator> h, bool* out) -> Task<> {
            *out = (co_await h->activeInvite()).has_value();
        }(host, &stillOpen));
        w.executor->runReady();
        if (!stillOpen) std::abort();
    }
    // Closes the host half so that it leaves no open invite behind. The local copy in invite stays
    // set and supplies the id and secret for the viewer's link.
    spawn(*w.executor, host->cancelInvite());
    w.executor->runReady();

    // The viewer: waiting for the host's reply to its QR hello, then the fuzzed message.
    auto viewer = std::make_shared<ViewerPairingCoordinator>(
        w.executor, w.viewer, std::make_shared<SilentTransport>(w.viewer.deviceId()),
        std::make_shared<LocalPairedDeviceStore>(w.executor, std::nullopt, 10), "ws://127.0.0.1",
        "Viewer", "iPad", clock);
    const std::string link =
        PairingQRPayload("127.0.0.1", invite->inviteId, invite->secretS, w.host.deviceId())
            .uriString();
    // A pairing that ends in an exception is an accepted outcome here, for instance after the
    // error envelope at the end of the run.
    spawn(*w.executor, [](std::shared_ptr<ViewerPairingCoordinator> v, std::string uri) -> Task<> {
        try {
            (void)co_await v->startQRPairing(std::move(uri));
        } catch (const std::exception&) {
        }
    }(viewer, link));
    w.executor->runReady();
    spawn(*w.executor, viewer->handleEnvelope(recv(
                           invite->inviteId,
                           fromStranger ? w.stranger.deviceId() : w.host.deviceId(), *payload)));
    w.executor->runReady();
    // Ends whatever still waits.
    spawn(*w.executor, viewer->handleEnvelope(WSEnvelope{
                           1, "s-2", std::nullopt, 0,
                           WSErrorBody{ProtocolErrorCode::internal, "end", std::nullopt}}));
    w.executor->runReady();
    return 0;
}
