#include "KXSession/HostPairingCoordinator.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "KXSession/ConnectionLogEntry.hpp"
#include "KXSession/UUID.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/HexEncoding.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PairingQRPayload.hpp"

namespace kx {

namespace {

constexpr int inviteIdBytes = 16;
constexpr int secretBytes = 32;
constexpr int nonceBytes = 32;

DevicePlatform platformOfModel(std::string model) {
    std::transform(model.begin(), model.end(), model.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (model.find("ipad") != std::string::npos) return DevicePlatform::ipados;
    if (model.find("mac") != std::string::npos) return DevicePlatform::macos;
    return DevicePlatform::ios;
}

}  // namespace

HostPairingCoordinator::HostPairingCoordinator(std::shared_ptr<Executor> executor,
                                               DeviceIdentity identity,
                                               std::shared_ptr<SignalingTransport> transport,
                                               std::shared_ptr<LocalPairedDeviceStore> store,
                                               std::string serverHost, std::string hostName,
                                               std::string hostModel, WallClock wallClockNowMs)
    : Actor(std::move(executor)),
      identity_(std::move(identity)),
      transport_(std::move(transport)),
      store_(std::move(store)),
      serverHost_(std::move(serverHost)),
      hostName_(std::move(hostName)),
      hostModel_(std::move(hostModel)),
      wallClockNowMs_(std::move(wallClockNowMs)) {}

void HostPairingCoordinator::setCallbacks(ConfirmationRequired onConfirmationRequired,
                                          PairingCompleted onPairingCompleted) {
    onConfirmationRequired_ = std::move(onConfirmationRequired);
    onPairingCompleted_ = std::move(onPairingCompleted);
}

Task<> HostPairingCoordinator::setOnConfirmationRequired(ConfirmationRequired callback) {
    onConfirmationRequired_ = std::move(callback);
    co_return;
}

Task<> HostPairingCoordinator::setOnPairingCompleted(PairingCompleted callback) {
    onPairingCompleted_ = std::move(callback);
    co_return;
}

Task<> HostPairingCoordinator::setHostName(std::string hostName) {
    hostName_ = std::move(hostName);
    co_return;
}

Task<std::optional<ActivePairingInvite>> HostPairingCoordinator::activeInvite() {
    co_return activeInvite_;
}

Task<std::optional<PendingHostPairingConfirmation>> HostPairingCoordinator::pendingConfirmation() {
    if (pendingConfirm_ && pendingConfirm_->sasCode.empty()) co_return std::nullopt;
    co_return pendingConfirm_;
}

bool HostPairingCoordinator::expired() const {
    return activeInvite_ && wallClockNowMs_() >= activeInvite_->expiresAtMs;
}

Task<> HostPairingCoordinator::sendPair(std::string inviteId, PairPayload payload) {
    co_await transport_->send(PairSendBody{std::move(inviteId), KXJSONCoding::toJSONValue(payload)},
                              std::nullopt);
}

Task<ActivePairingInvite> HostPairingCoordinator::openInvite(int ttlSec) {
    co_await cancelInvite();

    std::string inviteId = HexEncoding::encode(KXRandom::bytes(inviteIdBytes));
    std::string code = KXRandom::sixDigitCode();
    std::vector<std::uint8_t> secretS = KXRandom::bytes(secretBytes);
    const std::int64_t expiresAtMs = wallClockNowMs_() + static_cast<std::int64_t>(ttlSec) * 1000;

    openOk_.clearBuffer();
    std::string request =
        co_await transport_->send(PairInviteCreateBody{inviteId, code, expiresAtMs}, std::nullopt);
    // The acknowledgement's own invite id is not compared: the server answers in order.
    co_await openOk_.nextAnswering(std::move(request), earlyErrors_);

    PairingQRPayload link(serverHost_, inviteId, secretS, identity_.deviceId());
    activeInvite_ = ActivePairingInvite{std::move(inviteId), std::move(code), link.uriString(),
                                        expiresAtMs, std::move(secretS)};
    co_return *activeInvite_;
}

void HostPairingCoordinator::clearInvite() {
    activeInvite_.reset();
    pendingConfirm_.reset();
    ack_.clearBuffer();
    linked_.clearBuffer();
    ++inviteGeneration_;
    openOk_.fail(pairing::Rejected{});
    ack_.fail(pairing::Rejected{});
    linked_.fail(pairing::Rejected{});
}

Task<> HostPairingCoordinator::cancelInvite() {
    // Forget the invite before the withdrawal goes out, so that nothing arriving meanwhile
    // can still be accepted for it.
    std::optional<std::string> withdrawn;
    if (activeInvite_) withdrawn = activeInvite_->inviteId;
    clearInvite();
    if (!withdrawn) co_return;
    try {
        co_await transport_->send(PairInviteCancelBody{*withdrawn}, std::nullopt);
    } catch (...) {
        // The server lets an unconfirmed invite lapse on its own.
    }
}

Task<> HostPairingCoordinator::handleEnvelope(WSEnvelope envelope) {
    using Case = WSMessageBody::Case;
    const WSMessageBody& message = envelope.message;
    switch (message.kind()) {
        case Case::error: {
            // An error naming a request ends the wait of that request: the registration or the
            // link. One naming none ends the registration's wait whatever it answers.
            const PairingError error = PairingError::transport(*message.get<Case::error>());
            if (!envelope.re)
                openOk_.fail(error);
            else if (!openOk_.failAnswering(*envelope.re, error) &&
                     !linked_.failAnswering(*envelope.re, error))
                earlyErrors_.record(*envelope.re, error);
            break;
        }
        case Case::pairInviteOk:
            openOk_.deliver(*message.get<Case::pairInviteOk>());
            break;
        case Case::pairRecv:
            co_await handlePairPayload(*message.get<Case::pairRecv>());
            break;
        case Case::pairLinked:
            // The server's own confirmation: its peer id is not compared, so a server that
            // names another device cannot hold the approval.
            linked_.deliver(*message.get<Case::pairLinked>());
            break;
        default:
            break;
    }
}

Task<> HostPairingCoordinator::handlePairPayload(PairRecvBody recv) {
    if (!activeInvite_ || activeInvite_->inviteId != recv.inviteId) co_return;
    // Once a hello bound the invite, other senders are not heard at all.
    if (pendingConfirm_ && recv.from != pendingConfirm_->viewerId) co_return;
    if (expired()) {
        co_await cancelInvite();
        co_return;
    }
    std::optional<PairPayload> payload;
    try {
        payload = KXJSONCoding::fromJSONValue<PairPayload>(recv.payload);
    } catch (const std::exception&) {
        co_return;
    }
    if (payload->get<PairHelloQR>() || payload->get<PairHelloCode>()) {
        if (!pendingConfirm_) co_await acceptHello(std::move(*payload), std::move(recv.from));
    } else if (const auto* reveal = payload->get<PairRevealMessage>()) {
        if (pendingConfirm_ && pendingConfirm_->mode == PairingMode::code &&
            pendingConfirm_->sasCode.empty())
            co_await acceptReveal(*reveal);
    } else if (const auto* ack = payload->get<PairAckMessage>()) {
        if (pendingConfirm_) ack_.deliver(*ack);
    } else if (payload->get<PairAbortMessage>()) {
        // The bound viewer gave up (it could not store the pairing): nothing is kept, and a
        // waiting approval ends with rejected instead of confirming a pairing it never
        // acknowledged.
        if (pendingConfirm_) co_await cancelInvite();
    }
    // Host and confirm messages are not for the host.
}

Task<> HostPairingCoordinator::acceptHello(PairPayload hello, std::string from) {
    const ActivePairingInvite invite = *activeInvite_;
    const std::uint64_t generation = inviteGeneration_;
    bool failed = false;
    std::optional<PairPayload> reply;
    try {
        // Checks, nonce, reply and safety number run without a suspension, so two hellos
        // cannot both be accepted.
        const std::vector<std::uint8_t> nH = KXRandom::bytes(nonceBytes);
        PendingHostPairingConfirmation pending;
        if (const auto* qr = hello.get<PairHelloQR>()) {
            PairingVerifiedHello verified =
                PairingCrypto::verifyHelloQR(*qr, invite.inviteId, invite.secretS);
            reply = PairingCrypto::makeHostQR(identity_, invite.secretS, invite.inviteId,
                                              verified.viewerPub, verified.nonceOrCommitment, nH,
                                              hostName_, hostModel_);
            std::string sas =
                PairingCrypto::computeSASQR(invite.secretS, identity_.publicKeyX963(),
                                            verified.viewerPub, verified.nonceOrCommitment, nH);
            pending = {invite.inviteId,
                       PairingMode::qr,
                       verified.viewerId,
                       qr->viewerName,
                       qr->viewerModel,
                       verified.viewerPub,
                       std::move(sas),
                       verified.nonceOrCommitment,
                       nH};
        } else {
            const auto& code = *hello.get<PairHelloCode>();
            PairingVerifiedHello verified = PairingCrypto::verifyHelloCode(code, invite.inviteId);
            reply =
                PairingCrypto::makeHostCode(identity_, invite.inviteId, verified.viewerPub,
                                            verified.nonceOrCommitment, nH, hostName_, hostModel_);
            // Until the reveal, nV holds the commitment and the safety number is unknown.
            pending = {invite.inviteId,
                       PairingMode::code,
                       verified.viewerId,
                       code.viewerName,
                       code.viewerModel,
                       verified.viewerPub,
                       {},
                       verified.nonceOrCommitment,
                       nH};
        }
        // The server names the sender; a hello relayed from another device than the one
        // whose key it carries is refused like a bad proof.
        if (pending.viewerId != from) throw PairingError(pairing::VerificationFailed{"sender"});
        pendingConfirm_ = std::move(pending);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        try {
            co_await sendPair(invite.inviteId, std::move(*reply));
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (generation != inviteGeneration_) co_return;  // cancelled meanwhile
    if (failed) {
        co_await cancelInvite();
        co_return;
    }
    if (pendingConfirm_->mode == PairingMode::qr && onConfirmationRequired_)
        onConfirmationRequired_(*pendingConfirm_);
}

Task<> HostPairingCoordinator::acceptReveal(PairRevealMessage reveal) {
    bool failed = false;
    try {
        PendingHostPairingConfirmation& pending = *pendingConfirm_;
        std::vector<std::uint8_t> nV =
            PairingCrypto::verifyRevealCode(reveal, pending.viewerPub, pending.nV);
        std::string sas = PairingCrypto::computeSASCode(identity_.publicKeyX963(),
                                                        pending.viewerPub, nV, pending.nH);
        pending.nV = std::move(nV);
        pending.sasCode = std::move(sas);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        co_await cancelInvite();
        co_return;
    }
    if (onConfirmationRequired_) onConfirmationRequired_(*pendingConfirm_);
}

Task<PairedViewerRecord> HostPairingCoordinator::approvePending(AccessLevel access,
                                                                bool confirmEachTime) {
    if (!activeInvite_ || !pendingConfirm_ || pendingConfirm_->sasCode.empty() || approving_)
        throw PairingError(pairing::NoActiveInvite{});
    if (expired()) {
        co_await cancelInvite();
        throw PairingError(pairing::InviteExpired{});
    }
    const ActivePairingInvite invite = *activeInvite_;
    const PendingHostPairingConfirmation pending = *pendingConfirm_;
    const std::uint64_t generation = inviteGeneration_;

    struct Approving {
        bool& flag;
        explicit Approving(bool& f) : flag(f) { flag = true; }
        ~Approving() { flag = false; }
    } approving(approving_);

    PairConfirmMessage confirm =
        PairingCrypto::makeConfirm(identity_, invite.inviteId, pending.viewerId, access,
                                   confirmEachTime, pending.nV, pending.nH);
    co_await sendPair(invite.inviteId, std::move(confirm));

    PairAckMessage ack = co_await ack_.next();
    PairingCrypto::verifyAck(ack, invite.inviteId, identity_.deviceId(), pending.viewerId,
                             pending.viewerPub, pending.nV, pending.nH);

    std::string linkRequest =
        co_await transport_->send(PairLinkBody{invite.inviteId, pending.viewerId}, std::nullopt);
    co_await linked_.nextAnswering(std::move(linkRequest), earlyErrors_);

    PairedViewerRecord record{pending.viewerId,
                              pending.viewerName,
                              platformOfModel(pending.viewerModel),
                              Base64Data{pending.viewerPub},
                              access,
                              confirmEachTime,
                              wallClockNowMs_(),
                              std::nullopt};
    co_await store_->upsertViewer(record);
    co_await store_->appendLog(ConnectionLogEntry{
        UUID::random(), wallClockNowMs_(), pending.viewerId, pending.viewerName, "paired",
        ConnectionLogEventKind::paired, std::nullopt, std::nullopt, std::nullopt});

    // The server-side invite is left to lapse; a newer invite opened meanwhile stays.
    if (generation == inviteGeneration_) {
        activeInvite_.reset();
        pendingConfirm_.reset();
        ++inviteGeneration_;
    }
    if (onPairingCompleted_) onPairingCompleted_(record);
    co_return record;
}

}  // namespace kx
