/*
 * Joins a WebRTC engine to a path manager through a local bridge, so that two peers exchange the
 * engine's packets over 127.0.0.1. Both forms of connect() link the paths first, then pass the
 * offer and answer, and finally poll opened_, which the engine's open callback raises. Over a pipe
 * the two roles run mirrored sequences, so changing the order on one side needs the matching
 * change on the other.
 */
#include "tools/loopback/LoopbackPeer.hpp"

#include <thread>

#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

// The path keys of every run: both sides must hold the same.
SessionKeys runKeys() {
    SessionKeys keys;
    keys.kVH.assign(32, 0x11);
    keys.kHV.assign(32, 0x22);
    keys.kPath.assign(32, 0x33);
    keys.kSpare.assign(32, 0x44);
    keys.connTag = {1, 2, 3, 4, 5, 6, 7, 8};
    return keys;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::int64_t monotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool waitUntil(const std::function<bool()>& condition, int patienceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a patience of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

LoopbackPeer::LoopbackPeer(DeviceRole role)
    : LoopbackPeer(WebRTCEngineConfiguration::forSession(role)) {}

LoopbackPeer::LoopbackPeer(const WebRTCEngineConfiguration& configuration)
    : role_(configuration.role),
      executor_(std::make_shared<SerialExecutor>("kx-loopback-peer")),
      socket_(std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0,
                                               true, true)),
      paths_(PathManager::create(role_, runKeys(), systemSteadyClock())) {
    engine_ = NativeWebRTCEngine::make(configuration, timers_);
    engine_->callbacks().setOnDataChannelOpen([this](const std::string&) { ++opened_; });
}

LoopbackPeer::~LoopbackPeer() {
    // The engine goes first because its open callback captures this object. The bridge and the
    // path manager call each other from their handlers, so both are stopped before any member is
    // destroyed.
    engine_->close();
    engine_.reset();
    bridge_.stop();
    paths_->stop();
}

void LoopbackPeer::link(std::uint16_t peerPathPort) {
    paths_->addPath("direct", PathKind::direct, IPFamily::ipv4, socket_,
                    UDPPeerAddress("127.0.0.1", peerPathPort, false), true, true);
    // The two handlers form the round trip: payloads arriving on the path go to the engine's side,
    // and packets from the bridge leave as path payloads.
    paths_->start([this](std::vector<std::uint8_t> payload) { bridge_.sendToWebRTC(payload); },
                  [](const PathManagerEvent&) {});
    bridge_.start([this](std::vector<std::uint8_t> packet) { paths_->sendDataPayload(packet); });
}

bool LoopbackPeer::connect(LoopbackPeer& viewer, LoopbackPeer& host, int patienceMs) {
    viewer.link(host.pathPort());
    host.link(viewer.pathPort());
    const std::string offer = viewer.await(viewer.engine_->createOffer());
    const std::string answer =
        host.await(host.engine_->acceptOfferAndCreateAnswer(offer, host.bridge_.port(), false));
    viewer.await(viewer.engine_->acceptAnswer(answer, viewer.bridge_.port(), false));
    return waitUntil([&] { return viewer.opened_ >= 4 && host.opened_ >= 4; }, patienceMs);
}

bool LoopbackPeer::connect(LinePipe& pipe, int patienceMs) {
    const auto opened = [&] { return waitUntil([&] { return opened_ >= 4; }, patienceMs); };
    if (role_ == DeviceRole::viewer) {
        pipe.send("port " + std::to_string(pathPort()));
        link(static_cast<std::uint16_t>(std::stoi(pipe.expect("port"))));
        const std::string offer = await(engine_->createOffer());
        // An SDP text spans several lines while the pipe ends a message at the first newline, so
        // it travels encoded as a single line.
        pipe.send("offer " + Base64URL::encode(offer));
        const std::string answer = text(Base64URL::decode(pipe.expect("answer")));
        await(engine_->acceptAnswer(answer, bridge_.port(), false));
        const bool open = opened();
        pipe.send(open ? "open" : "not-open");
        return open;
    }
    // The host reads before it sends, the reverse of the viewer, whose port line is already on its
    // way.
    link(static_cast<std::uint16_t>(std::stoi(pipe.expect("port"))));
    pipe.send("port " + std::to_string(pathPort()));
    const std::string offer = text(Base64URL::decode(pipe.expect("offer")));
    const std::string answer =
        await(engine_->acceptOfferAndCreateAnswer(offer, bridge_.port(), false));
    pipe.send("answer " + Base64URL::encode(answer));
    // The host waits for the viewer's verdict first, then for its own channels. After "not-open"
    // it returns false at once; after "open" it may still wait up to its own patienceMs.
    return pipe.read() == "open" && opened();
}

}  // namespace kx
