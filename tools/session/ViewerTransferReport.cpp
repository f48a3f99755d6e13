/*
 * Reports how a session's file transfer and clipboard exchange went, as progress lines and one
 * closing line per step. In a driven run, drive() offers the file and the clipboard through the
 * given steps while onEvent takes in the host's answers. In a watched run nothing is sent from
 * here: progress towards the host reveals each offer, and the report follows it. Whichever call
 * settles a step first goes through finish(), which stores its summary line and wakes
 * waitUntilDone. The calls may come from different threads, so the shared state is read and
 * written under one mutex, while printing, hashing and calls to the given functions happen outside
 * it.
 */
#include "tools/session/ViewerTransferReport.hpp"

#include <cstdio>
#include <thread>

#include "transfer/ClipboardCoordinator.hpp"
#include "transfer/FileChecksum.hpp"

namespace kx::program {
namespace {

constexpr std::int64_t pollMs = 20;

// A peer's text for one line: control characters shown, at most 200 bytes.
std::string printable(std::string_view text) {
    // The limit counts the peer's bytes before replacement: 200 newlines print as 400 characters,
    // since each becomes a backslash and an n.
    constexpr std::size_t limit = 200;
    std::string out;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, pass unchanged; as negative chars
    // they would count as control characters.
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

// The file's sha256 in hex; empty when it cannot be read.
std::string digestOf(const std::filesystem::path& file) {
    // An unreadable file must not throw out of the event handler. The empty result can never equal
    // the host's digest there.
    try {
        return FileChecksum::sha256Hex(file);
    } catch (const std::exception&) {
        return {};
    }
}

double msBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// Steps that were not asked for start as done, so waitUntilDone does not wait for them and
// finish() ignores them. A watched run leaves the file step open although no file is named yet.
ViewerTransferReport::ViewerTransferReport(std::function<void(const std::string&)> say,
                                           Options options)
    : say_(std::move(say)),
      options_(std::move(options)),
      fileDone_(!options_.sendFile && !options_.watch),
      clipboardDone_(!options_.clipboardText),
      pullDone_(!options_.pullClipboard) {
    if (options_.sendFile) {
        fileName_ = options_.sendFile->filename().string();
        std::error_code error;
        // This overload reports an error through its argument instead of throwing, so the digest
        // below decides whether the file can be offered. If that throws, the file step is closed
        // here and drive() skips the offer.
        fileSize_ = std::filesystem::file_size(*options_.sendFile, error);
        try {
            fileDigest_ = FileChecksum::sha256Hex(*options_.sendFile);
        } catch (const std::exception& e) {
            finish(Step::file, std::string("transfer: cannot offer the file: ") + e.what());
        }
    }
}

// The condition is tested before the first sleep and again after the last, so a wait of 0 ms still
// tests it once. Time is counted in sleeps, not by a clock: 50 ms means tests at 0, 20, 40 and 60.
bool ViewerTransferReport::waitFor(const std::function<bool()>& condition, std::int64_t ms) {
    for (std::int64_t waited = 0;; waited += pollMs) {
        if (condition()) return true;
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

// Blocks while it waits for grants and for the host's request. It must run on another thread than
// the one delivering onEvent, or the request it waits for could not arrive.
void ViewerTransferReport::drive(const Steps& steps) {
    SessionGrants grants;
    // Either grant ends the wait, and the last grants read are used from then on. If the time runs
    // out with none, the steps asked for close as not granted.
    waitFor(
        [&] {
            grants = steps.grants();
            return grants.files || grants.clipboard;
        },
        grantsWaitMs);

    if (options_.sendFile && !done(Step::file)) {
        if (!grants.files) {
            finish(Step::file, "transfer: files not granted");
        } else {
            {
                // Set before the file is sent: the accept may arrive on another thread at once,
                // and onEvent drops an accept while no offer is marked.
                std::lock_guard lock(mutex_);
                fileOffered_ = true;
                offeredAt_ = Clock::now();
            }
            steps.sendFile(*options_.sendFile);
            say_("transfer: offered " + options_.sendFile->filename().string() + " (" +
                 std::to_string(fileSize_) + " bytes)");
        }
    }

    if (!options_.clipboardText && !options_.pullClipboard) return;
    if (!grants.clipboard) {
        // Both steps are closed without checking which was asked for, as finish() does nothing for
        // a step already done.
        finish(Step::clipboard, "clipboard: not granted");
        finish(Step::pull, "clipboard pull: not granted");
        return;
    }
    const auto asked = [this] {
        std::lock_guard lock(mutex_);
        return clipAsked_;
    };
    if (options_.clipboardText) {
        // The clipboard channel opens beside the control channel, maybe a little later: an
        // offer the host did not ask for goes again.
        for (int attempt = 0; attempt < offerAttempts && !asked() && !done(Step::clipboard);
             ++attempt) {
            steps.sendClipboardText(*options_.clipboardText);
            say_("clipboard: offered " + std::to_string(options_.clipboardText->size()) + " bytes");
            waitFor(asked, offerAnswerTimeoutMs);
        }
        if (!asked()) {
            finish(Step::clipboard, "clipboard: the host never asked for it");
            finish(Step::pull, "clipboard pull: not sent");
            return;
        }
        // The answer to the host's request leaves before the pull.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (options_.pullClipboard && !done(Step::pull)) {
        {
            // Marked before the request goes out, so that a quick answer is taken as the answer to
            // the pull and not as an ordinary clipboard update.
            std::lock_guard lock(mutex_);
            pullSent_ = true;
        }
        steps.pullHostClipboard();
        say_("clipboard: asked the host for its clipboard");
    }
}

void ViewerTransferReport::onEvent(const ViewerSessionEvent& event) {
    using CK = ClipChannelMessage::Kind;
    using FK = ControlChannelMessage::Kind;
    if (const auto* clipboard = std::get_if<viewerevent::Clipboard>(&event)) {
        if (const auto* get = clipboard->message.get<CK::get>()) {
            if (!options_.clipboardText) return;
            const std::size_t bytes = options_.clipboardText->size();
            say_("clipboard: the host asked for " + printable(get->id) + "; sent " +
                 std::to_string(bytes) + " bytes");
            {
                std::lock_guard lock(mutex_);
                // Each request prints its line above, but the first alone closes the step. The
                // flag is also what releases drive() from its wait.
                if (clipAsked_) return;
                clipAsked_ = true;
            }
            finish(Step::clipboard,
                   "clipboard: " + std::to_string(bytes) + " bytes sent when the host asked");
        } else if (const auto* data = clipboard->message.get<CK::data>()) {
            const auto text = ClipboardCoordinator::acceptedText(*data);
            if (!text) return;
            say_("clipboard from the host (" + std::to_string(text->size()) +
                 " bytes): " + printable(*text));
            bool pulled = false;
            {
                std::lock_guard lock(mutex_);
                pulled = pullSent_;
            }
            // Clipboard data that comes before a pull was sent is printed but settles nothing.
            // When no text was offered, the comparison is with an empty optional and gives
            // "another text".
            if (pulled)
                finish(Step::pull,
                       "clipboard pull: " + std::to_string(text->size()) + " bytes, " +
                           (text == options_.clipboardText ? "the text sent" : "another text"));
        } else if (const auto* offer = clipboard->message.get<CK::offer>()) {
            say_("clipboard: the host offers " + printable(offer->id));
        }
    } else if (const auto* control = std::get_if<viewerevent::FileControl>(&event)) {
        if (const auto* accept = control->message.get<FK::fileAccept>()) {
            std::string name;
            {
                std::lock_guard lock(mutex_);
                // Takes the first accept after an offer; later ones are ignored, so the accept
                // time and offset stay those of the start. In a watched run it must also belong to
                // the offer being followed.
                if (!fileOffered_ || acceptedTid_ || otherTransfer(accept->tid)) return;
                acceptedTid_ = accept->tid;
                acceptedAt_ = Clock::now();
                acceptedOffset_ = accept->offset;
                name = fileName_;
            }
            say_("transfer " + accept->tid + ": accepted from offset " +
                 std::to_string(accept->offset) + " as " +
                 printable(accept->target.value_or(name)));
        } else if (const auto* reject = control->message.get<FK::fileReject>()) {
            {
                std::lock_guard lock(mutex_);
                if (otherTransfer(reject->tid)) return;
            }
            finish(Step::file,
                   "transfer: rejected by the host (" + printable(reject->reason) + ")");
        } else if (const auto* result = control->message.get<FK::fileResult>()) {
            Clock::time_point offered, accepted;
            std::uint64_t offset = 0, fileSize = 0;
            std::string name, digest;
            std::optional<std::filesystem::path> watched;
            {
                // Everything needed is copied under the lock, so the digest can be computed and
                // the lines printed without holding it. A result for another transfer than the
                // accepted one is ignored.
                std::lock_guard lock(mutex_);
                if (!acceptedTid_ || *acceptedTid_ != result->tid) return;
                offered = offeredAt_;
                accepted = acceptedAt_;
                offset = acceptedOffset_;
                fileSize = fileSize_;
                name = fileName_;
                digest = fileDigest_;
                watched = offeredFile_;
            }
            // Read before the digest below, so the time spent hashing the file does not count as
            // transfer time.
            const auto now = Clock::now();
            const double sinceOffer = msBetween(offered, now);
            const double sinceAccept = msBetween(accepted, now);
            // The speed covers the bytes after the accepted offset, over the time since the
            // accept: 50 MB resumed at 10 MB and finished in 4 seconds gives 10.0 MB/s. The byte
            // count printed beside it is the whole file.
            const double mbPerSecond = sinceAccept > 0 ? static_cast<double>(fileSize - offset) /
                                                             1e6 / (sinceAccept / 1000)
                                                       : 0;
            char figures[160];
            std::snprintf(
                figures, sizeof figures,
                "%llu bytes in %.0f ms from the offer, %.0f ms from the accept (%.1f MB/s)",
                static_cast<unsigned long long>(fileSize), sinceOffer, sinceAccept, mbPerSecond);
            // A watched file's digest, once its figures are taken.
            if (watched) digest = digestOf(*watched);
            // An empty digest, from a file that could not be read, never counts as equal. A result
            // the host calls ok still closes as ok when the digests differ; the line then says so.
            const bool same = result->ok && !digest.empty() && result->sha256 == digest;
            say_("transfer " + result->tid + ": result " + (result->ok ? "ok" : "failed"));
            finish(Step::file, result->ok
                                   ? "transfer: ok " + name + ", " + figures + ", sha256 " +
                                         printable(result->sha256) +
                                         (same ? " (the host's digest equals the one sent)"
                                               : " (the host's digest differs from the one sent)")
                                   : "transfer: failed: the host's check did not pass");
        }
    } else if (std::holds_alternative<viewerevent::Ended>(event)) {
        // The session's end closes whatever is still open; steps already finished keep their line.
        // A watched run in which no offer was seen says that no file was sent, rather than that
        // one was left unfinished.
        bool offered = false;
        {
            std::lock_guard lock(mutex_);
            offered = fileOffered_;
        }
        finish(Step::file, options_.watch && !offered
                               ? "transfer: no file sent"
                               : "transfer: not finished when the session ended");
        finish(Step::clipboard, "clipboard: not asked for before the end");
        finish(Step::pull, "clipboard pull: no answer before the end");
    }
}

void ViewerTransferReport::onFileProgress(const std::optional<FileTransferProgress>& progress) {
    // Comes first, so that the progress which reveals a new offer already belongs to the followed
    // transfer when it is checked below. It runs outside the lock because followOffer takes it.
    if (options_.watch && progress && progress->direction == FileDirection::toHost)
        followOffer(*progress);
    int quarter = 0;
    {
        std::lock_guard lock(mutex_);
        if (progress && otherTransfer(progress->tid)) return;
        // Noted before the early returns, so that onNotice also learns that progress is gone or
        // that an empty file is showing.
        progressShown_ = progress.has_value();
        if (!progress || progress->totalBytes == 0) return;
        // At most one quarter is printed per call. If the first progress is at 60 %, it prints the
        // 25 % line, the next call prints 50 %, and then nothing until 75 %. The byte count beside
        // it is the real one.
        if (nextQuarter_ > 4 || progress->fractionCompleted() < nextQuarter_ / 4.0) return;
        quarter = nextQuarter_++;
    }
    say_("transfer " + progress->tid + ": " + std::to_string(quarter * 25) + " % (" +
         std::to_string(progress->bytesTransferred) + " of " +
         std::to_string(progress->totalBytes) + " bytes)");
}

void ViewerTransferReport::followOffer(const FileTransferProgress& progress) {
    const auto followed = [&] {
        std::lock_guard lock(mutex_);
        // The first file to end is the one reported; a new offer before that replaces the one
        // followed (the core cancels a transfer for the next pick).
        return fileDone_ || offeredTid_ == progress.tid;
    };
    if (followed()) return;
    // Only the main thread follows offers: nothing changes them between the two locks.
    std::optional<std::filesystem::path> file;
    // Asked outside the lock, as this is the caller's function and may take its own time or locks.
    if (options_.offeredFile) file = options_.offeredFile();
    {
        std::lock_guard lock(mutex_);
        fileOffered_ = true;
        offeredTid_ = progress.tid;
        offeredAt_ = Clock::now();
        offeredFile_ = std::move(file);
        fileName_ = progress.fileName;
        fileSize_ = progress.totalBytes;
        // Clearing the accepted id lets the new offer's accept in and makes a late result of the
        // replaced transfer count for nothing. The quarter lines start over as well.
        acceptedTid_.reset();
        nextQuarter_ = 1;
    }
    say_("transfer: offered " + progress.fileName + " (" + std::to_string(progress.totalBytes) +
         " bytes)");
}

// Reads the followed id, so the caller must hold the mutex. In a driven run it is false for any
// id, since just one file is offered there.
bool ViewerTransferReport::otherTransfer(const std::string& tid) const {
    return options_.watch && offeredTid_ != tid;
}

void ViewerTransferReport::onNotice(const std::optional<std::string>& notice) {
    bool offered = false;
    {
        std::lock_guard lock(mutex_);
        // While progress is still showing, a notice may be about something else, so it does not
        // fail the transfer.
        offered = fileOffered_ && !progressShown_;
    }
    // A notice once the offered file's progress is gone is the core's word on how it ended.
    if (notice && offered && !done(Step::file)) finish(Step::file, "transfer: failed: " + *notice);
}

// The first line for a step wins and later ones are dropped, which lets callers report an ending
// without knowing whether another came first. Flag and line change under one lock, so a waiter
// that sees the step done also finds its line. The summary keeps the order in which steps ended.
void ViewerTransferReport::finish(Step step, std::string line) {
    {
        std::lock_guard lock(mutex_);
        bool& flag = step == Step::file        ? fileDone_
                     : step == Step::clipboard ? clipboardDone_
                                               : pullDone_;
        if (flag) return;
        flag = true;
        summary_.push_back(std::move(line));
    }
    changed_.notify_all();
}

bool ViewerTransferReport::done(Step step) const {
    std::lock_guard lock(mutex_);
    return step == Step::file ? fileDone_ : step == Step::clipboard ? clipboardDone_ : pullDone_;
}

// Returns at once if all three steps are done already, and false if the time runs out first. The
// flags are tested under the lock that finish() sets them under, so no wake-up is missed.
bool ViewerTransferReport::waitUntilDone(double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return fileDone_ && clipboardDone_ && pullDone_; });
}

// A copy of the lines so far; steps still open have none yet.
std::vector<std::string> ViewerTransferReport::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

}  // namespace kx::program
