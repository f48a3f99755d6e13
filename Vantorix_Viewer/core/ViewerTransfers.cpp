#include "Vantorix_Viewer/core/ViewerTransfers.hpp"

#include <algorithm>
#include <exception>

#include "Vantorix_Host/L10n.hpp"
#include "crypto/KXRandom.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"
#include "transfer/InMemoryClipboard.hpp"

namespace kx {
namespace {

constexpr std::string_view refusedNote = "剪贴板发送被拒绝";
constexpr std::string_view interruptedText = "文件发送中断：%@";

// Whether the controller took the message; false, logged after `what`, when the call threw or
// outlasted the deadline.
Task<bool> taken(Task<bool> send, Timers& timers, std::string what, std::int64_t ms) {
    bool took = false;
    std::optional<std::string> failure;
    try {
        took = co_await withDeadline(std::move(send), timers, ms);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) runtimeLog(what + ": " + *failure);
    co_return took;
}

Task<std::optional<std::string>> readOn(std::shared_ptr<SystemClipboard> clipboard,
                                        BlockingWorkers* workers) {
    co_return co_await runBlocking([clipboard] { return clipboard->readText(); }, "clipboard-read",
                                   *workers);
}

Task<> writeOn(std::shared_ptr<SystemClipboard> clipboard, std::string text,
               BlockingWorkers* workers) {
    co_await runBlocking(
        [clipboard, text = std::move(text)]() mutable { clipboard->writeText(std::move(text)); },
        "clipboard-write", *workers);
}

std::string transferError(std::string message) {
    return FileTransferError(filetransfer::IoError{std::move(message)}).what();
}

}  // namespace

ViewerTransfers::ViewerTransfers(ViewerAppState& state, Executor& main, Timers& timers,
                                 std::shared_ptr<SystemClipboard> clipboard, Services services)
    : state_(state),
      main_(main),
      timers_(timers),
      clipboard_(clipboard ? std::move(clipboard) : std::make_shared<InMemoryClipboard>()),
      services_(std::move(services)) {
    if (!services_.workers) services_.workers = &BlockingWorkers::shared();
    coordinator_.setAutoSyncEnabled(state_.clipboardAutoSync());
    // A controller replaced by a signaling restart reports no end of its session.
    observation_ = state_.observations().observe([this](ViewerAppProperty property) {
        if (property == ViewerAppProperty::sessionController) endSession();
    });
}

ViewerTransfers::~ViewerTransfers() {
    state_.observations().remove(observation_);
    if (deadline_) deadline_->cancel();
    if (sender_) sender_->cancel();
}

std::string ViewerTransfers::makeTransferId() {
    return "tx-" + KXRandom::hexID().substr(0, 12);
}

// ---------------------------------------------------------------- clipboard

Task<bool> ViewerTransfers::sent(Task<bool> send, std::string what) {
    return taken(std::move(send), timers_, std::move(what), callTimeoutMs);
}

Task<std::optional<std::string>> ViewerTransfers::readClipboard() {
    std::optional<std::string> text;
    try {
        text = co_await withDeadline(readOn(clipboard_, services_.workers), timers_,
                                     clipboardCallTimeoutMs);
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer clipboard read failed: ") + error.what());
    }
    co_return text;
}

Task<bool> ViewerTransfers::writeClipboard(std::string text) {
    std::optional<std::string> failure;
    try {
        co_await withDeadline(writeOn(clipboard_, std::move(text), services_.workers), timers_,
                              clipboardCallTimeoutMs);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) runtimeLog("viewer clipboard write failed: " + *failure);
    co_return !failure;
}

void ViewerTransfers::remember(const std::string& id) {
    askedIds_.push_back(id);
    if (askedIds_.size() > maxAskedIds) askedIds_.pop_front();
}

bool ViewerTransfers::takeAsked(const std::string& id) {
    const auto it = std::find(askedIds_.begin(), askedIds_.end(), id);
    if (it == askedIds_.end()) return false;
    askedIds_.erase(it);
    return true;
}

Task<> ViewerTransfers::sendClipboardText(std::string text) {
    auto self = shared_from_this();
    auto& s = state_;
    if (!s.activeGrants().clipboard || s.localViewOnlyOverride()) co_return;
    std::optional<ClipChannelMessage> offer;
    try {
        offer = coordinator_.makeOffer(std::move(text), true);
    } catch (const std::exception&) {
        s.setLastClipboardNote(L10n::localized(refusedNote));
        co_return;
    }
    if (!offer) co_return;
    const std::uint64_t epoch = s.sessionEpoch;
    bool wasSent = false;
    if (auto controller = s.sessionController())
        wasSent = co_await sent(controller->sendClipboard(*offer), "viewer clipboard offer");
    if (epoch != s.sessionEpoch) co_return;
    // An offer the channel did not take is no text sent.
    s.setLastClipboardNote(
        L10n::localized(wasSent ? std::string_view("已发送剪贴板文本到 Mac") : refusedNote));
}

Task<> ViewerTransfers::sendLocalClipboard() {
    auto self = shared_from_this();
    const std::optional<std::string> text = co_await readClipboard();
    if (text && !text->empty())
        co_await sendClipboardText(*text);
    else
        state_.setLastClipboardNote(L10n::localized("本机剪贴板为空"));
}

Task<> ViewerTransfers::pullHostClipboard() {
    auto self = shared_from_this();
    auto& s = state_;
    if (!s.activeGrants().clipboard || s.localViewOnlyOverride()) co_return;
    const std::uint64_t epoch = s.sessionEpoch;
    const std::string id = "pull-" + std::to_string(services_.wallClockMs() / 1000);
    bool wasSent = false;
    if (auto controller = s.sessionController()) {
        // Remembered before the send: the answer may be handled before the send returns.
        remember(id);
        wasSent = co_await sent(controller->sendClipboard(ClipChannelMessage::get(
                                    ClipGetMessage{id, ClipboardKind::text})),
                                "viewer clipboard pull");
        if (epoch != s.sessionEpoch) co_return;
        if (!wasSent) takeAsked(id);
    }
    s.setLastClipboardNote(
        L10n::localized(wasSent ? std::string_view("正在从 Mac 获取剪贴板...") : refusedNote));
}

Task<> ViewerTransfers::handleHostClipboard(ClipChannelMessage message) {
    auto self = shared_from_this();
    using Kind = ClipChannelMessage::Kind;
    auto& s = state_;
    if (!s.activeGrants().clipboard) co_return;
    const std::uint64_t epoch = s.sessionEpoch;
    if (const auto* offer = message.get<Kind::offer>()) {
        auto controller = s.sessionController();
        if (!s.clipboardAutoSync() || !controller) co_return;
        const std::string id = offer->id;
        remember(id);
        const bool wasSent = co_await sent(controller->sendClipboard(ClipChannelMessage::get(
                                               ClipGetMessage{id, ClipboardKind::text})),
                                           "viewer clipboard get");
        if (!wasSent && epoch == s.sessionEpoch) takeAsked(id);
    } else if (const auto* get = message.get<Kind::get>()) {
        std::optional<ClipChannelMessage> answer;
        try {
            answer = coordinator_.answerRequest(get->id, get->kind);
        } catch (const std::exception&) {
            co_return;  // not offered, or no longer
        }
        if (auto controller = s.sessionController())
            co_await sent(controller->sendClipboard(std::move(*answer)), "viewer clipboard answer");
    } else if (const auto* data = message.get<Kind::data>()) {
        auto text = ClipboardCoordinator::acceptedText(*data);
        if (!text) co_return;
        // Only an answer this viewer asked for may replace the owner's clipboard.
        if (!takeAsked(data->id)) {
            runtimeLog("viewer clipboard data not asked for: ignored");
            co_return;
        }
        const bool written = co_await writeClipboard(std::move(*text));
        if (written && epoch == s.sessionEpoch)
            s.setLastClipboardNote(L10n::localized("已将 Mac 剪贴板写入本机"));
    }
}

void ViewerTransfers::applyGrants(const SessionGrants& grants) {
    coordinator_.setAllowed(grants.clipboard);
    if (!grants.clipboard) askedIds_.clear();
}

// ---------------------------------------------------------------- files

void ViewerTransfers::applyPathKind(PathKind kind) {
    if (sender_)
        sender_->setRateLimit(kind == PathKind::relay ? std::optional(relayRateLimit)
                                                      : std::nullopt);
}

void ViewerTransfers::sendFile(std::filesystem::path file) {
    auto& s = state_;
    if (!s.activeGrants().files || s.localViewOnlyOverride()) return;
    ++pick_;
    // One transfer at a time: the running one gives way, and the host drops its part.
    ownerCancelled_.reset();
    std::optional<std::string> replaced;
    if (sender_) replaced = sender_->tid();
    stopTransfer(false);
    releaseSecurityScopedFile();
    pickedFile_ = file;
    spawnCatching(main_,
                  beginFileTransfer(weak_from_this(), std::move(file), pick_, std::move(replaced)),
                  "viewer file transfer");
}

Task<> ViewerTransfers::beginFileTransfer(std::weak_ptr<ViewerTransfers> weak,
                                          std::filesystem::path file, std::uint64_t pick,
                                          std::optional<std::string> replaced) {
    if (replaced) co_await stopOnHost(weak, std::move(*replaced));
    auto self = weak.lock();
    // A later pick, a cancel or the session's end came first.
    if (!self || pick != self->pick_) co_return;
    auto& s = self->state_;
    if (!self->pickedFile_) self->pickedFile_ = file;
    const auto rate =
        s.currentPathKind() == PathKind::relay ? std::optional(relayRateLimit) : std::nullopt;
    const std::string tid = self->services_.newTransferId();
    std::shared_ptr<FileTransferSender> sender;
    try {
        sender = FileTransferSender::make(tid, file, FileDirection::toHost, rate, self->timers_,
                                          self->services_.senderExecutor);
    } catch (const std::exception& error) {
        self->releaseSecurityScopedFile();
        s.setSessionNoticeBanner(L10n::format("无法读取所选文件：%@", {std::string(error.what())}));
        co_return;
    }
    self->sender_ = sender;
    self->stage_ = Stage::offered;
    const FileOfferMessage offer = sender->makeOffer(std::nullopt);
    s.setActiveFileProgress(
        FileTransferProgress{offer.tid, offer.name, FileDirection::toHost, 0, offer.size});
    bool wasSent = false;
    if (auto controller = s.sessionController())
        wasSent = co_await self->sent(
            controller->sendFileControl(ControlChannelMessage::fileOffer(offer)),
            "viewer file offer");
    if (self->sender_ != sender) co_return;
    // The host never heard of this transfer: nothing would ever move it on.
    if (!wasSent) {
        self->failTransfer(sender, transferError("The offer could not be sent"), false);
        co_return;
    }
    // An accept handled while the offer was on its way needs no wait.
    if (self->stage_ == Stage::offered)
        self->armDeadline(Stage::offered, acceptTimeoutMs,
                          "The host did not accept the file in time");
}

void ViewerTransfers::handleFileControl(const ControlChannelMessage& message) {
    using K = ControlChannelMessage::Kind;
    auto& s = state_;
    const auto running = [this](const std::string& tid) {
        return sender_ && sender_->tid() == tid;
    };
    if (const auto* accept = message.get<K::fileAccept>()) {
        if (!running(accept->tid) || stage_ != Stage::offered) return;
        stage_ = Stage::sending;
        cancelTask(deadline_);
        spawnCatching(main_, runAcceptedFileSend(weak_from_this(), sender_, *accept),
                      "viewer file send");
    } else if (const auto* reject = message.get<K::fileReject>()) {
        if (!running(reject->tid)) return;
        if (stage_ != Stage::offered)
            if (auto controller = s.sessionController()) controller->closeFileChannel(reject->tid);
        stopTransfer(false);
        releaseSecurityScopedFile();
        s.setSessionNoticeBanner(L10n::localized("Mac 端拒绝接收该文件"));
    } else if (const auto* result = message.get<K::fileResult>()) {
        if (!running(result->tid)) return;
        if (auto controller = s.sessionController()) controller->closeFileChannel(result->tid);
        stopTransfer(false);
        releaseSecurityScopedFile();
        s.setSessionNoticeBanner(
            L10n::localized(result->ok ? "文件已发送并校验成功（保存至 Mac ~/VantorixTestTransfer）"
                                       : "文件发送失败或校验未通过"));
    }
}

Task<> ViewerTransfers::runAcceptedFileSend(std::weak_ptr<ViewerTransfers> weak,
                                            std::shared_ptr<FileTransferSender> sender,
                                            FileAcceptMessage accept) {
    std::shared_ptr<ViewerControllerPort> controller;
    Timers* timers = nullptr;
    Executor* main = nullptr;
    {
        auto self = weak.lock();
        if (!self || self->sender_ != sender) co_return;
        controller = self->state_.sessionController();
        if (!controller) {
            self->failTransfer(sender, transferError("No session to send the file on"), true);
            co_return;
        }
        timers = &self->timers_;
        main = &self->main_;
    }
    const std::string tid = sender->tid();
    std::string digest;
    std::exception_ptr error;
    try {
        digest = co_await sender->send(
            accept.offset, [] { return std::int64_t{0}; },  // the controller waits instead
            [controller, tid](std::vector<std::uint8_t> frame) {
                return controller->sendFileChunk(tid, std::move(frame));
            },
            [weak, main](const FileTransferProgress& progress) {
                main->post([weak, progress] {
                    if (auto self = weak.lock()) self->publishFileProgress(progress);
                });
            });
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        auto self = weak.lock();
        if (!self) co_return;
        const std::string description = describeException(error);
        if (self->sender_ == sender) {
            self->failTransfer(sender, description, true);
        } else if (self->ownerCancelled_.lock() == sender) {
            // The owner's cancel during the send: the fields are already clear.
            self->ownerCancelled_.reset();
            self->state_.setSessionNoticeBanner(L10n::format(interruptedText, {description}));
        }
        co_return;
    }

    // Every chunk must have left before the end, which travels on the control channel.
    std::optional<std::string> drainFailure;
    try {
        co_await withDeadline(controller->drainFileChannel(tid), *timers, drainTimeoutMs);
    } catch (const std::exception& failure) {
        drainFailure = failure.what();
    }
    {
        auto self = weak.lock();
        if (!self || self->sender_ != sender) co_return;
        if (drainFailure) {
            self->failTransfer(sender, *drainFailure, true);
            co_return;
        }
    }
    const bool endSent = co_await taken(controller->sendFileControl(ControlChannelMessage::fileEnd(
                                            FileEndMessage{tid, std::move(digest)})),
                                        *timers, "viewer file end", callTimeoutMs);
    auto self = weak.lock();
    if (!self || self->sender_ != sender) co_return;
    if (!endSent) {
        self->failTransfer(sender, transferError("The end of the file could not be sent"), true);
        co_return;
    }
    self->stage_ = Stage::ended;
    self->armDeadline(Stage::ended, resultTimeoutMs, "The host did not confirm the file in time");
}

void ViewerTransfers::publishFileProgress(const FileTransferProgress& progress) {
    // A late report of a replaced or finished transfer puts no stale figure on screen.
    if (!sender_ || sender_->tid() != progress.tid || stage_ == Stage::offered) return;
    state_.setActiveFileProgress(progress);
}

void ViewerTransfers::armDeadline(Stage stage, std::int64_t ms, std::string what) {
    cancelTask(deadline_);
    deadline_.emplace();
    spawnCatching(main_,
                  expireAfter(weak_from_this(), sender_, stage, ms, std::move(what), *deadline_),
                  "viewer file deadline");
}

Task<> ViewerTransfers::expireAfter(std::weak_ptr<ViewerTransfers> weak,
                                    std::shared_ptr<FileTransferSender> sender, Stage stage,
                                    std::int64_t ms, std::string what, CancelToken token) {
    Timers* timers = nullptr;
    if (auto self = weak.lock())
        timers = &self->timers_;
    else
        co_return;
    if (!co_await sleepFor(*timers, ms, token)) co_return;
    auto self = weak.lock();
    if (!self || self->sender_ != sender || self->stage_ != stage) co_return;
    self->failTransfer(sender, transferError(std::move(what)), true);
}

void ViewerTransfers::cancelFileTransfer() {
    ++pick_;
    // A cancel during the send is followed by the send's interrupted text.
    ownerCancelled_.reset();
    if (sender_ && stage_ == Stage::sending) ownerCancelled_ = sender_;
    stopTransfer(true);
    releaseSecurityScopedFile();
}

void ViewerTransfers::stopTransfer(bool tellHost) {
    cancelTask(deadline_);
    if (sender_) {
        sender_->cancel();
        if (tellHost)
            spawnCatching(main_, stopOnHost(weak_from_this(), sender_->tid()),
                          "viewer file cancel");
        sender_.reset();
    }
    state_.setActiveFileProgress(std::nullopt);
}

Task<> ViewerTransfers::stopOnHost(std::weak_ptr<ViewerTransfers> weak, std::string tid) {
    std::shared_ptr<ViewerControllerPort> controller;
    Timers* timers = nullptr;
    if (auto self = weak.lock()) {
        controller = self->state_.sessionController();
        timers = &self->timers_;
    }
    if (!controller) co_return;
    // The cancel first: the host drops its part file, then the channel goes.
    co_await taken(
        controller->sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{tid})),
        *timers, "viewer file cancel", callTimeoutMs);
    auto self = weak.lock();
    if (!self) co_return;
    if (auto current = self->state_.sessionController()) current->closeFileChannel(tid);
}

void ViewerTransfers::failTransfer(const std::shared_ptr<FileTransferSender>& sender,
                                   const std::string& description, bool tellHost) {
    if (!sender || sender_ != sender) return;
    stopTransfer(tellHost);
    releaseSecurityScopedFile();
    state_.setSessionNoticeBanner(L10n::format(interruptedText, {description}));
}

void ViewerTransfers::endSession() {
    coordinator_.setAllowed(false);
    askedIds_.clear();
    ++pick_;
    ownerCancelled_.reset();
    stopTransfer(false);
    releaseSecurityScopedFile();
}

void ViewerTransfers::releaseSecurityScopedFile() {
    pickedFile_.reset();
}

}  // namespace kx
