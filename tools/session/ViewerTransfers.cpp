/*
 * Offers a clipboard text and one file to the host after the session's first InputReady, and turns
 * the answers into printed lines and closing summary lines. handleEvent drives everything:
 * InputReady spawns start, which checks the grants and makes the offers, and later clipboard and
 * file messages go to their own handlers. An accepted file is sent by the coroutine sendAccepted,
 * while the host's result comes back through handleFileControl. Work on the transfers stays on the
 * controller's executor and needs no lock. The mutex guards just the three done flags and the
 * summary, which finish writes and other threads read through waitUntilDone and summary.
 */
#include "tools/session/ViewerTransfers.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <exception>
#include <random>
#include <string_view>

#include "runtime/CancelToken.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"
#include "transfer/ClipboardError.hpp"
#include "transfer/FileTransferError.hpp"

namespace kx::program {
namespace {

// Step of the waiting loops in start: 5000 ms for the channel is 250 sleeps, 2000 ms for an answer
// is 100. Only the sleeps are counted, so the real wait can be somewhat longer.
constexpr std::int64_t pollMs = 20;

// A peer's text for one line: control characters shown, at most 200 bytes.
std::string printable(std::string_view text) {
    // Counts bytes of the input, not of the output: 200 newlines become 400 characters plus the
    // dots.
    constexpr std::size_t limit = 200;
    std::string out;
    // The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative,
    // fall below 0x20 and print as a question mark.
    for (const unsigned char c : text.substr(0, limit)) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F)
            out += '?';
        else
            out += static_cast<char>(c);
    }
    if (text.size() > limit) out += "...";
    return out;
}

// "tx-" and 12 hex digits.
std::string newTransferId() {
    std::random_device random;
    // Two 32-bit draws make 64 bits, and the mask keeps the low 48, which is exactly 12 hex
    // digits.
    const std::uint64_t bits = (std::uint64_t{random()} << 32 | random()) & 0xFFFF'FFFF'FFFFull;
    // Exactly large enough: 3 characters of prefix, 12 digits and the terminating zero. A longer
    // id needs a larger buffer, or snprintf cuts it.
    char id[16];
    std::snprintf(id, sizeof id, "tx-%012llx", static_cast<unsigned long long>(bits));
    return id;
}

double msBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// A part that was not asked for starts as done, so waitUntilDone does not wait for it and finish
// adds no summary line for it. The flags read options_ and not the parameter, which has been moved
// from by then; this relies on options_ being declared before them.
ViewerTransfers::ViewerTransfers(std::shared_ptr<KXViewerSessionController> controller,
                                 Timers& timers, Printer& printer, Options options)
    : controller_(std::move(controller)),
      timers_(timers),
      printer_(printer),
      options_(std::move(options)),
      fileDone_(!options_.sendFile),
      clipboardDone_(!options_.clipboardText),
      pullDone_(!options_.pullClipboard) {}

void ViewerTransfers::handleEvent(const ViewerSessionEvent& event) {
    if (std::holds_alternative<viewerevent::InputReady>(event) && !started_) {
        // The host's first state came over the control channel: the channels are up.
        started_ = true;
        // The coroutine gets a weak pointer so that its waiting does not keep this object alive.
        // The timers are passed beside it because it sleeps on them while holding no reference to
        // the object.
        spawn(controller_->actorExecutor(), start(weak_from_this(), &timers_));
    } else if (const auto* selected = std::get_if<viewerevent::PathSelected>(&event)) {
        // Remembered even when no file is under way, so that a later offer starts with the right
        // limit.
        relayPath_ = selected->kind == PathKind::relay;
    } else if (const auto* recovered = std::get_if<viewerevent::Recovered>(&event)) {
        relayPath_ = recovered->kind == PathKind::relay;
    } else if (const auto* clipboard = std::get_if<viewerevent::Clipboard>(&event)) {
        handleClipboard(clipboard->message);
    } else if (const auto* control = std::get_if<viewerevent::FileControl>(&event)) {
        handleFileControl(control->message);
    } else if (std::holds_alternative<viewerevent::Ended>(event)) {
        // The sender is dropped before the parts are closed. A sendAccepted still running holds
        // its own reference, and whatever it reports afterwards is ignored because finish keeps
        // the first line of each part.
        if (sender_) sender_->cancel();
        sender_.reset();
        coordinator_.setAllowed(false);
        finish(&ViewerTransfers::fileDone_, "transfer: not finished when the session ended");
        finish(&ViewerTransfers::clipboardDone_, "clipboard: not asked for before the end");
        finish(&ViewerTransfers::pullDone_, "clipboard pull: no answer before the end");
        return;
    }
    // Files share a relay with the picture: they go at a limited rate there.
    if (sender_ && (std::holds_alternative<viewerevent::PathSelected>(event) ||
                    std::holds_alternative<viewerevent::Recovered>(event)))
        sender_->setRateLimit(relayPath_ ? std::optional(relayRateLimit) : std::nullopt);
}

// Takes a strong reference only between sleeps and locks again after each one; a failed lock means
// the object is gone and ends the coroutine. The file is offered first because its offer travels
// on the control channel and need not wait for the clipboard channel.
Task<> ViewerTransfers::start(std::weak_ptr<ViewerTransfers> weak, Timers* timers) {
    std::optional<SessionGrants> grants;
    if (auto self = weak.lock()) {
        grants = self->controller_->activeGrants();
        if (self->options_.sendFile) {
            if (grants && grants->files)
                self->offerFile();
            else
                self->finish(&ViewerTransfers::fileDone_, "transfer: files not granted");
        }
        if (!self->options_.clipboardText && !self->options_.pullClipboard) co_return;
        // Offering and pulling both hang on the one clipboard grant. Both parts are closed here;
        // the one that was not asked for is already done and gets no line.
        if (!grants || !grants->clipboard) {
            self->finish(&ViewerTransfers::clipboardDone_, "clipboard: not granted");
            self->finish(&ViewerTransfers::pullDone_, "clipboard pull: not granted");
            co_return;
        }
    }

    // The clipboard channel opens beside the control channel, maybe a little later.
    for (std::int64_t waited = 0;; waited += pollMs) {
        auto self = weak.lock();
        if (!self) co_return;
        const auto* session = self->controller_->activeSessionForTesting();
        // No summary line is written here, since the Ended event closes the open parts in
        // handleEvent.
        if (!session) co_return;  // ended
        if (session->webrtc && session->webrtc->isDataChannelOpen("clip")) break;
        // Tested after the channel check, so a channel that opens during the last sleep still
        // counts.
        if (waited >= channelOpenTimeoutMs) {
            self->finish(&ViewerTransfers::clipboardDone_, "clipboard: the channel never opened");
            self->finish(&ViewerTransfers::pullDone_, "clipboard pull: the channel never opened");
            co_return;
        }
        // Released before the sleep; otherwise the suspended coroutine would keep the object alive
        // for the whole step.
        self.reset();
        co_await sleepFor(*timers, pollMs, CancelToken());
    }

    std::optional<std::string> text;
    if (auto self = weak.lock()) {
        self->coordinator_.setAllowed(true);
        text = self->options_.clipboardText;
        // Without a text there is no request from the host to wait for, so the pull goes out at
        // once.
        if (!text) {
            self->pull();
            co_return;
        }
    }
    // Offered again when the host does not ask for it in time.
    for (int attempt = 0; attempt < offerAttempts; ++attempt) {
        {
            auto self = weak.lock();
            // handleClipboard sets clipAsked_ when it has answered the first request, and from
            // then on it also takes care of the pull.
            if (!self || self->clipAsked_) co_return;
            std::optional<ClipChannelMessage> offer;
            std::string refusal;
            try {
                offer = self->coordinator_.makeOffer(*text, true);
            } catch (const ClipboardError& e) {
                refusal = e.caseName();
            } catch (const std::exception& e) {  // a text that is not UTF-8
                refusal = e.what();
            }
            // A refusal ends the part at once instead of using up the remaining attempts. The pull
            // is closed with it, because it would have followed the host's request for this text.
            if (!offer) {
                self->finish(&ViewerTransfers::clipboardDone_,
                             "clipboard: not offered (" + refusal + ")");
                self->finish(&ViewerTransfers::pullDone_, "clipboard pull: nothing offered");
                co_return;
            }
            const auto* made = offer->get<ClipChannelMessage::Kind::offer>();
            self->offeredClipId_ = made->id;
            self->controller_->sendClipboard(*offer);
            self->printer_.line("clipboard: offered " + std::to_string(text->size()) +
                                " bytes as " + made->id);
        }
        // Looks every 20 ms whether the request has come. Three unanswered offers take at least 6
        // seconds before the part is given up below.
        for (std::int64_t waited = 0; waited < offerAnswerTimeoutMs; waited += pollMs) {
            co_await sleepFor(*timers, pollMs, CancelToken());
            auto self = weak.lock();
            if (!self || self->clipAsked_) co_return;
        }
    }
    if (auto self = weak.lock()) {
        self->finish(&ViewerTransfers::clipboardDone_, "clipboard: the host never asked for it");
        self->finish(&ViewerTransfers::pullDone_, "clipboard pull: not sent");
    }
}

void ViewerTransfers::handleClipboard(const ClipChannelMessage& message) {
    using Kind = ClipChannelMessage::Kind;
    if (const auto* get = message.get<Kind::get>()) {
        // An empty message just to give the variable a value: it is either replaced by the answer
        // or left behind by the return.
        ClipChannelMessage answer = ClipChannelMessage::data(ClipDataMessage{});
        try {
            // Throws for an offer that is not available. Nothing is sent then and clipAsked_ stays
            // false, so start goes on repeating the offer.
            answer = coordinator_.answerRequest(get->id, get->kind);
        } catch (const ClipboardError&) {
            printer_.line("clipboard: the host asked for an offer not made or not kept");
            return;
        }
        controller_->sendClipboard(answer);
        const std::size_t bytes = answer.get<Kind::data>()->text->size();
        printer_.line("clipboard: the host asked for " + printable(get->id) + "; sent " +
                      std::to_string(bytes) + " bytes");
        // Each request that can be answered gets the text, but the first one alone closes the part
        // and starts the pull. Pulling after the text has been sent lets the host's answer be
        // compared with it.
        if (!clipAsked_) {
            clipAsked_ = true;
            finish(&ViewerTransfers::clipboardDone_,
                   "clipboard: " + std::to_string(bytes) + " bytes sent when the host asked");
            if (options_.pullClipboard) pull();
        }
    } else if (const auto* data = message.get<Kind::data>()) {
        // Data that yields no text is ignored and leaves the pull open, to be closed by a later
        // answer or by the session's end.
        const auto text = ClipboardCoordinator::acceptedText(*data);
        if (!text) return;
        printer_.line("clipboard from the host (" + std::to_string(text->size()) +
                      " bytes): " + printable(*text));
        // Data that arrives without a pull is printed but finishes nothing. When no text was given
        // to send, the comparison below is false and the line says "another text".
        if (pullSent_)
            finish(&ViewerTransfers::pullDone_,
                   "clipboard pull: " + std::to_string(text->size()) + " bytes, " +
                       (text == options_.clipboardText ? "the text sent" : "another text"));
    } else if (const auto* offer = message.get<Kind::offer>()) {
        printer_.line("clipboard: the host offers " + printable(offer->id) +
                      " (not asked for: no automatic sync here)");
    }
}

// Reached from start when there is no text and from handleClipboard once the text has gone;
// pullSent_ keeps it to one request per session.
void ViewerTransfers::pull() {
    if (pullSent_ || !options_.pullClipboard) return;
    pullSent_ = true;
    const std::string id = "pull-" + std::to_string(std::time(nullptr));
    controller_->sendClipboard(ClipChannelMessage::get(ClipGetMessage{id, ClipboardKind::text}));
    printer_.line("clipboard: asked the host for its clipboard (" + id + ")");
}

// Needs the file option set, which start checks. If the sender cannot be made, sender_ stays
// empty, later file messages are ignored and the part closes with the reason.
void ViewerTransfers::offerFile() {
    const std::string tid = newTransferId();
    try {
        sender_ = FileTransferSender::make(
            tid, *options_.sendFile, FileDirection::toHost,
            relayPath_ ? std::optional(relayRateLimit) : std::nullopt, timers_);
    } catch (const std::exception& e) {
        finish(&ViewerTransfers::fileDone_,
               std::string("transfer: cannot offer the file: ") + e.what());
        return;
    }
    // Taken before the offer is sent, so the time reported from the offer includes the host's wait
    // before accepting.
    offeredAt_ = Clock::now();
    controller_->sendFileControl(
        ControlChannelMessage::fileOffer(sender_->makeOffer(std::nullopt)));
    // The rate in this text is written out by hand and has to change together with relayRateLimit.
    printer_.line("transfer " + tid + ": offered " + sender_->fileName() + " (" +
                  std::to_string(sender_->totalSize()) + " bytes)" +
                  (relayPath_ ? " at most 125000 bytes/s on the relay" : ""));
}

void ViewerTransfers::handleFileControl(const ControlChannelMessage& message) {
    using K = ControlChannelMessage::Kind;
    // sender_ marks the one transfer under way: after a reject, a result, a failed send or the
    // session's end it is empty and late messages are dropped. Messages with another transfer's id
    // are dropped too.
    if (!sender_) return;
    const std::string tid = sender_->tid();
    if (const auto* accept = message.get<K::fileAccept>()) {
        if (accept->tid != tid) return;
        acceptedAt_ = Clock::now();
        acceptedOffset_ = accept->offset;
        printer_.line("transfer " + tid + ": accepted from offset " +
                      std::to_string(accept->offset) + " as " +
                      printable(accept->target.value_or(sender_->fileName())));
        // Unlike start, the sending coroutine gets a strong pointer, so the object lives until the
        // send has ended.
        spawn(controller_->actorExecutor(), sendAccepted(shared_from_this(), *accept));
    } else if (const auto* reject = message.get<K::fileReject>()) {
        if (reject->tid != tid) return;
        sender_->cancel();
        sender_.reset();
        finish(&ViewerTransfers::fileDone_,
               "transfer: rejected by the host (" + printable(reject->reason) + ")");
    } else if (const auto* result = message.get<K::fileResult>()) {
        if (result->tid != tid) return;
        controller_->closeFileChannel(tid);
        const auto now = Clock::now();
        const std::uint64_t size = sender_->totalSize();
        const double sinceOffer = msBetween(offeredAt_, now);
        const double sinceAccept = msBetween(acceptedAt_, now);
        // Counts just the bytes sent this time: 10,000,000 bytes accepted from offset 4,000,000
        // and finished in 2000 ms give 6 MB / 2 s = 3.0 MB/s. Zero elapsed time gives 0 instead of
        // a division by zero.
        const double mbPerSecond = sinceAccept > 0 ? static_cast<double>(size - acceptedOffset_) /
                                                         1e6 / (sinceAccept / 1000)
                                                   : 0;
        char figures[160];
        std::snprintf(figures, sizeof figures,
                      "%llu bytes in %.0f ms from the offer, %.0f ms from the accept (%.1f MB/s)",
                      static_cast<unsigned long long>(size), sinceOffer, sinceAccept, mbPerSecond);
        // A differing digest does not turn the result into a failure: the host's ok decides, and
        // the difference is noted in the line.
        const bool same = result->ok && result->sha256 == sentDigest_;
        const std::string line = result->ok
                                     ? "transfer: ok " + sender_->fileName() + ", " + figures +
                                           ", sha256 " + printable(result->sha256) +
                                           (same ? " (the host's digest equals the one sent)"
                                                 : " (the host's digest differs from the one sent)")
                                     : "transfer: failed: the host's check did not pass";
        printer_.line("transfer " + tid + ": result " + (result->ok ? "ok" : "failed"));
        sender_.reset();
        finish(&ViewerTransfers::fileDone_, line);
    }
}

Task<> ViewerTransfers::sendAccepted(std::shared_ptr<ViewerTransfers> self,
                                     FileAcceptMessage accept) {
    // A reference of its own, because handleEvent or handleFileControl may reset sender_ while the
    // send is suspended. It may even be empty already if that happened before this coroutine first
    // ran.
    const std::shared_ptr<FileTransferSender> sender = self->sender_;
    if (!sender) co_return;
    const std::shared_ptr<KXViewerSessionController> controller = self->controller_;
    const std::string tid = sender->tid();
    Printer* printer = &self->printer_;
    // A line at every quarter of the file.
    auto nextQuarter = std::make_shared<std::atomic<int>>(1);
    std::string digest;
    std::exception_ptr error;
    try {
        digest = co_await sender->send(
            accept.offset, [] { return std::int64_t{0}; },  // the controller waits instead
            [controller, tid](std::vector<std::uint8_t> chunk) {
                return controller->sendFileChunk(tid, std::move(chunk));
            },
            [printer, nextQuarter, tid](const FileTransferProgress& progress) {
                // At most one line per call: a jump from 20 % to 60 % prints the 25 % line now and
                // the 50 % line on the next call. After the last quarter the counter is 5 and
                // nothing more is printed. The counter is shared, so copies of the callback count
                // together.
                const int quarter = nextQuarter->load();
                if (quarter > 4 || progress.fractionCompleted() < quarter / 4.0) return;
                nextQuarter->store(quarter + 1);
                printer->line("transfer " + tid + ": " + std::to_string(quarter * 25) + " % (" +
                              std::to_string(progress.bytesTransferred) + " of " +
                              std::to_string(progress.totalBytes) + " bytes)");
            });
        // Every chunk must have left before the end, which travels on the control channel.
        co_await controller->flushFileChannel(tid);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The host drops its part file on the cancel.
        controller->sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{tid}));
        controller->closeFileChannel(tid);
        // Reset only if it is still this transfer's sender; a reject or the session's end may have
        // cleared it meanwhile.
        if (self->sender_ == sender) self->sender_.reset();
        self->finish(&ViewerTransfers::fileDone_,
                     "transfer: send failed: " + describeException(error));
        co_return;
    }
    // Stored before the end message goes out, because the host's result, which answers it, is
    // checked against this digest.
    self->sentDigest_ = digest;
    controller->sendFileControl(ControlChannelMessage::fileEnd(FileEndMessage{tid, digest}));
    printer->line(
        "transfer " + tid + ": all sent in " +
        std::to_string(static_cast<long long>(msBetween(self->acceptedAt_, Clock::now()))) +
        " ms, sha256 " + digest + "; waiting for the host's check");
}

// `done` selects one of the three flags. The first call for a part wins and later ones change
// nothing, so callers may close a part without asking whether it is still open.
void ViewerTransfers::finish(bool ViewerTransfers::*done, std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (this->*done) return;
        this->*done = true;
        summary_.push_back(line);
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    changed_.notify_all();
}

// The condition is tested before waiting, so parts finished earlier are not missed. After a
// time-out, the summary simply lacks the lines of the open parts.
bool ViewerTransfers::waitUntilDone(double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return fileDone_ && clipboardDone_ && pullDone_; });
}

// A copy made under the lock, in the order in which the parts finished; it may be taken before all
// are done.
std::vector<std::string> ViewerTransfers::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace kx::program
