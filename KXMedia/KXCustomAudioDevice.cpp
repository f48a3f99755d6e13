/*
 * Carries 16-bit sound between an engine's AudioDeviceTransport and callers that bring recorded
 * samples or ask for samples to play. Both directions reach the transport in chunks of sampleRate_
 * / 100 frames, 10 ms, so each keeps a one-chunk buffer for the frames between the caller's sizes
 * and the chunk size. recordDeliverLock_ covers the recording path, playoutPullLock_ the playout
 * path, and lock_ the flags, the transport pointer and the counters. Where several are taken, the
 * order is playoutPullLock_, recordDeliverLock_, lock_. The transport is called with its path's
 * lock held but lock_ released, so a stop waits for a running call while the getters do not.
 */
#include "KXMedia/KXCustomAudioDevice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace kx {

namespace {

// The mixing code below handles one or two channels on the device side, so any other count, 0 or 6
// for instance, becomes stereo.
std::int64_t usableChannels(std::int64_t channels) {
    return channels == 1 || channels == 2 ? channels : 2;
}

// The scale is 32767 on both sides, so 1.0 gives 32767 and -1.0 gives -32767; louder input is
// clamped to these.
std::int16_t floatToInt16(float sample) {
    // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it
    // becomes silence first.
    if (std::isnan(sample)) return 0;
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::nearbyint(clamped * 32767.0f));
}

// Dividing by 32768 maps the lowest sample, -32768, to exactly -1.0 and keeps 32767 just under
// 1.0.
constexpr float kInt16ToFloat = 1.0f / 32768.0f;

}  // namespace

// Tells how many ticks are owed at nowMs and moves nextMs past it. A call exactly at nextMs owes
// one tick, and a call two periods later owes three.
std::int64_t DiscardPacer::due(std::int64_t nowMs) {
    if (nowMs < nextMs) return 0;
    const std::int64_t owed = (nowMs - nextMs) / kPeriodMs + 1;
    if (owed > kMaxCatchUpTicks) {
        // After a long gap the ticks beyond the cap are dropped and the grid restarts from now;
        // keeping the old nextMs would hand out the backlog over the following calls.
        nextMs = nowMs + kPeriodMs;
        return kMaxCatchUpTicks;
    }
    // Advancing by whole periods from the old nextMs, not from now, keeps late calls from shifting
    // the grid.
    nextMs += owed * kPeriodMs;
    return owed;
}

// A rate is usable only if it splits into 100 equal chunks per second: 44100 gives 441 frames,
// while 11025 leaves a rest of 25 and falls back to 48000.
std::uint32_t KXCustomAudioDevice::usableSampleRate(double sampleRate) {
    // Written as a negated range so that NaN, which fails both comparisons, also takes the
    // fallback.
    if (!(sampleRate >= 8000 && sampleRate <= 192000)) return 48000;
    const double whole = std::floor(sampleRate);
    if (whole != sampleRate) return 48000;
    const auto rate = static_cast<std::uint32_t>(whole);
    return rate % 100 == 0 ? rate : 48000;
}

// The buffers get their size here and keep it in the code below. At 48000 Hz a chunk is 480
// frames, so a stereo remainder holds 960 samples; the scratch buffer holds kMaxPieceFrames
// frames, the limit for one pass of the converting pulls.
KXCustomAudioDevice::KXCustomAudioDevice(double sampleRate, std::int64_t inputChannels,
                                         std::int64_t outputChannels,
                                         std::function<std::int64_t()> monotonicMs)
    : sampleRate_(usableSampleRate(sampleRate)),
      inputChannels_(usableChannels(inputChannels)),
      outputChannels_(usableChannels(outputChannels)),
      chunkFrames_(sampleRate_ / 100),
      monotonicMs_(std::move(monotonicMs)),
      recordRemainder_(chunkFrames_ * inputChannels_, 0),
      playoutScratch_(kMaxPieceFrames * outputChannels_, 0),
      playoutRemainder_(chunkFrames_ * outputChannels_, 0) {}

KXCustomAudioDevice::~KXCustomAudioDevice() {
    shutdown();
}

// --- the engine's side ---

bool KXCustomAudioDevice::initialize(AudioDeviceTransport* transport) {
    // Taking both path locks means the transport is never swapped while a delivery or a pull is
    // still using the old pointer.
    std::lock_guard pull(playoutPullLock_);
    std::lock_guard record(recordDeliverLock_);
    std::lock_guard lock(lock_);
    transport_ = transport;
    initialized_ = true;
    return true;
}

bool KXCustomAudioDevice::terminate() {
    // Waits until neither path is inside the transport, so after the return this object no longer
    // calls it. The frame counters and last statuses keep their values.
    std::lock_guard pull(playoutPullLock_);
    std::lock_guard record(recordDeliverLock_);
    std::lock_guard lock(lock_);
    recording_ = playing_ = false;
    transport_ = nullptr;
    initialized_ = playoutInitialized_ = recordingInitialized_ = false;
    recordRemainderFrames_ = 0;
    remainderFrames_ = remainderOffset_ = 0;
    return true;
}

bool KXCustomAudioDevice::initializePlayout() {
    std::lock_guard lock(lock_);
    playoutInitialized_ = true;
    return true;
}

bool KXCustomAudioDevice::startPlayout() {
    std::lock_guard pull(playoutPullLock_);
    remainderFrames_ = remainderOffset_ = 0;
    // Starts the unpulled time from now; otherwise the idle time before the start would count and
    // discardIfUnpulled could throw away sound at once.
    lastPullMs_ = monotonicMs_();
    std::lock_guard lock(lock_);
    playing_ = true;
    return true;
}

bool KXCustomAudioDevice::stopPlayout() {
    // A pull holds this lock from its check of playing_ to its end, so once stopPlayout returns no
    // pull is left running and later ones give silence.
    std::lock_guard pull(playoutPullLock_);
    remainderFrames_ = remainderOffset_ = 0;
    std::lock_guard lock(lock_);
    playing_ = false;
    return true;
}

bool KXCustomAudioDevice::initializeRecording() {
    std::lock_guard lock(lock_);
    recordingInitialized_ = true;
    return true;
}

bool KXCustomAudioDevice::startRecording() {
    std::lock_guard record(recordDeliverLock_);
    std::lock_guard lock(lock_);
    recording_ = true;
    recordRemainderFrames_ = 0;
    return true;
}

bool KXCustomAudioDevice::stopRecording() {
    // Waits for a delivery in progress. The partial chunk is dropped, so the next recording does
    // not begin with the end of this one.
    std::lock_guard record(recordDeliverLock_);
    std::lock_guard lock(lock_);
    recording_ = false;
    recordRemainderFrames_ = 0;
    return true;
}

bool KXCustomAudioDevice::isInitialized() const {
    std::lock_guard lock(lock_);
    return initialized_;
}
bool KXCustomAudioDevice::isPlayoutInitialized() const {
    std::lock_guard lock(lock_);
    return playoutInitialized_;
}
bool KXCustomAudioDevice::isPlaying() const {
    std::lock_guard lock(lock_);
    return playing_;
}
bool KXCustomAudioDevice::isRecordingInitialized() const {
    std::lock_guard lock(lock_);
    return recordingInitialized_;
}
bool KXCustomAudioDevice::isRecording() const {
    std::lock_guard lock(lock_);
    return recording_;
}

void KXCustomAudioDevice::shutdown() {
    stopRecording();
    stopPlayout();
}

// Counts frames, not calls, and only those of chunks the transport accepted with status 0.
std::uint64_t KXCustomAudioDevice::deliveredFrameCount() const {
    std::lock_guard lock(lock_);
    return deliveredFrameCount_;
}
std::uint64_t KXCustomAudioDevice::playoutFrameCount() const {
    std::lock_guard lock(lock_);
    return playoutFrameCount_;
}
std::int32_t KXCustomAudioDevice::lastDeliverStatus() const {
    std::lock_guard lock(lock_);
    return lastDeliverStatus_;
}
std::int32_t KXCustomAudioDevice::lastPlayoutStatus() const {
    std::lock_guard lock(lock_);
    return lastPlayoutStatus_;
}
// Frames fetched by discardIfUnpulled. Those with status 0 are in playoutFrameCount_ too, since
// both go through pullPieceLocked.
std::uint64_t KXCustomAudioDevice::discardedFrameCount() const {
    std::lock_guard lock(lock_);
    return discardedFrameCount_;
}

// --- recording ---

void KXCustomAudioDevice::enqueueRecordedFloat32Samples(const float* samples,
                                                        std::int32_t frameCount,
                                                        std::int32_t channelCount) {
    // Bad input is ignored here as well as in the Int16 method, because the size below is computed
    // from both counts.
    if (!samples || frameCount <= 0 || channelCount <= 0) return;
    const std::size_t n = static_cast<std::size_t>(frameCount) * channelCount;
    // Buffers of up to 4096 samples, 2048 stereo frames, are converted without a heap allocation.
    std::array<std::int16_t, 4096> onStack;
    std::vector<std::int16_t> onHeap;
    std::int16_t* converted = onStack.data();
    if (n > onStack.size()) {
        try {
            onHeap.resize(n);
        } catch (const std::bad_alloc&) {
            // Without memory this buffer is lost and recording goes on with the next one; the
            // exception does not reach the caller.
            return;
        }
        converted = onHeap.data();
    }
    for (std::size_t i = 0; i < n; ++i) converted[i] = floatToInt16(samples[i]);
    enqueueRecordedInt16Samples(converted, frameCount, channelCount);
}

// Cuts buffers of any length into full chunks, converting channels on the way. With chunks of 480
// and 100 frames waiting, 1024 new frames fill up 380 and deliver, deliver 480 more, and leave 164
// for the next call.
void KXCustomAudioDevice::enqueueRecordedInt16Samples(const std::int16_t* samples,
                                                      std::int32_t frameCount,
                                                      std::int32_t channelCount) {
    if (!samples || frameCount <= 0 || channelCount <= 0) return;
    // Held for the whole buffer, so buffers from several threads cannot mix within a chunk and the
    // transport cannot be replaced during delivery.
    std::lock_guard record(recordDeliverLock_);
    AudioDeviceTransport* transport;
    {
        std::lock_guard lock(lock_);
        if (!recording_ || !transport_) return;
        transport = transport_;
    }
    const auto frames = static_cast<std::uint32_t>(frameCount);
    const auto in = static_cast<std::uint32_t>(channelCount);
    const auto out = static_cast<std::uint32_t>(inputChannels_);
    std::uint32_t done = 0;
    while (done < frames) {
        // Never zero inside the loop: a full remainder is delivered and emptied before the next
        // pass.
        const std::uint32_t n = std::min(frames - done, chunkFrames_ - recordRemainderFrames_);
        const std::int16_t* source = samples + static_cast<std::size_t>(done) * in;
        std::int16_t* target = recordRemainder_.data() + recordRemainderFrames_ * out;
        for (std::uint32_t f = 0; f < n; ++f) {
            const std::int16_t* frame = source + static_cast<std::size_t>(f) * in;
            std::int16_t* slot = target + f * out;
            if (in == out) {
                std::memcpy(slot, frame, out * sizeof(std::int16_t));
            } else if (in == 1) {
                slot[0] = slot[1] = frame[0];
            } else if (out == 1) {
                // The sum is computed as int, so two loud samples do not overflow. Of more than
                // two input channels, the first two are used.
                slot[0] = static_cast<std::int16_t>((frame[0] + frame[1]) / 2);
            } else {
                slot[0] = frame[0];
                slot[1] = frame[1];
            }
        }
        recordRemainderFrames_ += n;
        done += n;
        if (recordRemainderFrames_ == chunkFrames_) {
            const std::int32_t status =
                transport->deliverRecorded(recordRemainder_.data(), chunkFrames_, out, sampleRate_);
            // Emptied whatever the status was: a refused chunk is not sent again, only left out of
            // deliveredFrameCount_.
            recordRemainderFrames_ = 0;
            std::lock_guard lock(lock_);
            lastDeliverStatus_ = status;
            if (status == 0) deliveredFrameCount_ += chunkFrames_;
        }
    }
}

// Drops the frames waiting for a full chunk; whole chunks have already gone to the transport.
void KXCustomAudioDevice::clearRecordedQueue() {
    std::lock_guard record(recordDeliverLock_);
    recordRemainderFrames_ = 0;
}

// --- playout ---

AudioDeviceTransport* KXCustomAudioDevice::playingTransport() {
    // Stamped before the check of playing_, so even a pull that ends in silence counts as one. The
    // callers hold playoutPullLock_, which guards lastPullMs_.
    lastPullMs_ = monotonicMs_();
    std::lock_guard lock(lock_);
    return playing_ ? transport_ : nullptr;
}

// Fetches exactly one chunk. The caller holds playoutPullLock_ and gives room for chunkFrames_ ×
// outputChannels_ samples.
bool KXCustomAudioDevice::pullPieceLocked(AudioDeviceTransport* transport,
                                          std::int16_t* destination) {
    const std::size_t samples = static_cast<std::size_t>(chunkFrames_) * outputChannels_;
    // Cleared first, so whatever the transport leaves unwritten is silence and not old sound.
    std::fill_n(destination, samples, std::int16_t{0});
    const std::int32_t status = transport->pullPlayout(
        destination, chunkFrames_, static_cast<std::uint32_t>(outputChannels_), sampleRate_);
    std::lock_guard lock(lock_);
    lastPlayoutStatus_ = status;
    if (status == 0) playoutFrameCount_ += chunkFrames_;
    return status == 0;
}

// Serves any frame count from whole chunks. With chunks of 480 and nothing left over, 1024 frames
// take two chunks straight into the destination, then a third into the remainder, of which 64 are
// copied and 416 stay for the next call. On false the destination may be partly written, and the
// callers deal with the rest.
bool KXCustomAudioDevice::pullFramesLocked(AudioDeviceTransport* transport,
                                           std::int16_t* destination, std::uint32_t frames) {
    const auto channels = static_cast<std::size_t>(outputChannels_);
    while (frames > 0) {
        // Left-over frames go first, since they are older than anything the transport still has to
        // give.
        if (remainderFrames_ > 0) {
            const std::uint32_t n = std::min(frames, remainderFrames_);
            std::copy_n(playoutRemainder_.data() + remainderOffset_ * channels, n * channels,
                        destination);
            remainderOffset_ += n;
            remainderFrames_ -= n;
            destination += n * channels;
            frames -= n;
        } else if (frames >= chunkFrames_) {
            if (!pullPieceLocked(transport, destination)) return false;
            destination += chunkFrames_ * channels;
            frames -= chunkFrames_;
        } else {
            // Reached only with an empty remainder, so no waiting sound is overwritten. The frame
            // count is set after the pull succeeds; a failed pull leaves the remainder empty.
            if (!pullPieceLocked(transport, playoutRemainder_.data())) return false;
            remainderOffset_ = 0;
            remainderFrames_ = chunkFrames_;
        }
    }
    return true;
}

// Keeps taking sound from the transport while nobody pulls, one chunk a call. lastPullMs_ is left
// alone, so after the time limit every call discards another chunk until a real pull or a new
// start; the caller sets the pace.
bool KXCustomAudioDevice::discardIfUnpulled() {
    std::lock_guard pull(playoutPullLock_);
    AudioDeviceTransport* transport;
    {
        std::lock_guard lock(lock_);
        if (!playing_ || !transport_) return false;
        transport = transport_;
    }
    const std::int64_t now = monotonicMs_();
    if (now - lastPullMs_ <= kUnpulledDiscardMs) return false;
    remainderFrames_ = remainderOffset_ = 0;  // stale as well
    // The remainder buffer is only a place to write to here: its frame count stays 0, so these
    // samples are never played.
    pullPieceLocked(transport, playoutRemainder_.data());
    std::lock_guard lock(lock_);
    discardedFrameCount_ += chunkFrames_;
    return true;
}

// Fills the destination completely in every case past the argument check; false means that some or
// all of it is silence.
bool KXCustomAudioDevice::pullPlayoutInt16Samples(std::int16_t* destination,
                                                  std::uint32_t frameCount,
                                                  std::uint32_t channelCount) {
    if (!destination || frameCount == 0 || channelCount == 0) return false;
    std::lock_guard pull(playoutPullLock_);
    AudioDeviceTransport* transport = playingTransport();
    const std::size_t total = static_cast<std::size_t>(frameCount) * channelCount;
    if (!transport) {
        std::fill_n(destination, total, std::int16_t{0});
        return false;
    }
    // With equal channel counts the samples need no conversion and skip the scratch buffer. A
    // failure here silences the whole destination, including chunks already written.
    if (channelCount == outputChannels_) {
        if (pullFramesLocked(transport, destination, frameCount)) return true;
        std::fill_n(destination, total, std::int16_t{0});
        return false;
    }
    const std::uint32_t o = static_cast<std::uint32_t>(outputChannels_);
    std::uint32_t done = 0;
    while (done < frameCount) {
        const std::uint32_t n = std::min(frameCount - done, kMaxPieceFrames);
        std::fill_n(playoutScratch_.data(), n * o, std::int16_t{0});
        if (!pullFramesLocked(transport, playoutScratch_.data(), n)) {
            // Pieces converted before the failure stay; silence starts at the first frame of the
            // failed piece.
            std::fill(destination + static_cast<std::size_t>(done) * channelCount,
                      destination + total, std::int16_t{0});
            return false;
        }
        for (std::uint32_t f = 0; f < n; ++f) {
            const std::int16_t l = playoutScratch_[f * o];
            const std::int16_t r = o >= 2 ? playoutScratch_[f * o + 1] : l;
            std::int16_t* slot = destination + static_cast<std::size_t>(done + f) * channelCount;
            if (channelCount == 1) {
                slot[0] = static_cast<std::int16_t>((l + r) / 2);
            } else {
                slot[0] = l;
                slot[1] = r;
                // Channels beyond the first two have no source and must be cleared, as the
                // destination may hold anything.
                std::fill(slot + 2, slot + channelCount, std::int16_t{0});
            }
        }
        done += n;
    }
    return true;
}

// The shared loop of the float pulls. emit(offset, n) converts n frames from the scratch buffer to
// the destination at frame offset; silence(offset) fills from there to the end. Both run under
// playoutPullLock_, which keeps the scratch buffer theirs until they return.
template <class Emit, class Silence>
bool KXCustomAudioDevice::pullThroughScratch(std::uint32_t frameCount, Emit emit, Silence silence) {
    std::lock_guard pull(playoutPullLock_);
    AudioDeviceTransport* transport = playingTransport();
    if (!transport) {
        silence(0);
        return false;
    }
    std::uint32_t done = 0;
    while (done < frameCount) {
        const std::uint32_t n = std::min(frameCount - done, kMaxPieceFrames);
        if (!pullFramesLocked(transport, playoutScratch_.data(), n)) {
            silence(done);
            return false;
        }
        emit(done, n);
        done += n;
    }
    return true;
}

bool KXCustomAudioDevice::pullPlayoutInterleavedFloat32Samples(float* destination,
                                                               std::uint32_t frameCount,
                                                               std::uint32_t channelCount,
                                                               float gain) {
    if (!destination || frameCount == 0 || channelCount == 0) return false;
    // Gain and integer scale are joined into one factor, so each sample takes a single
    // multiplication.
    const float k = gain * kInt16ToFloat;
    const auto o = static_cast<std::uint32_t>(outputChannels_);
    const std::size_t total = static_cast<std::size_t>(frameCount) * channelCount;
    return pullThroughScratch(
        frameCount,
        [&](std::uint32_t offset, std::uint32_t n) {
            for (std::uint32_t f = 0; f < n; ++f) {
                const float l = playoutScratch_[f * o] * k;
                const float r = o >= 2 ? playoutScratch_[f * o + 1] * k : l;
                float* slot = destination + static_cast<std::size_t>(offset + f) * channelCount;
                if (channelCount == 1) {
                    slot[0] = (l + r) * 0.5f;
                } else {
                    slot[0] = l;
                    slot[1] = r;
                    std::fill(slot + 2, slot + channelCount, 0.0f);
                }
            }
        },
        [&](std::uint32_t offset) {
            std::fill(destination + static_cast<std::size_t>(offset) * channelCount,
                      destination + total, 0.0f);
        });
}

// The right plane is optional: without it, left receives the average of a stereo device's
// channels. A mono device fills both planes with the same samples.
bool KXCustomAudioDevice::pullPlayoutDeinterleavedFloat32Left(float* left, float* right,
                                                              std::uint32_t frameCount,
                                                              float gain) {
    if (!left || frameCount == 0) return false;
    const float k = gain * kInt16ToFloat;
    const auto o = static_cast<std::uint32_t>(outputChannels_);
    return pullThroughScratch(
        frameCount,
        [&](std::uint32_t offset, std::uint32_t n) {
            for (std::uint32_t f = 0; f < n; ++f) {
                const std::int16_t* frame = playoutScratch_.data() + f * o;
                if (o == 2 && right) {
                    left[offset + f] = frame[0] * k;
                    right[offset + f] = frame[1] * k;
                } else if (o == 2) {
                    left[offset + f] = (frame[0] + frame[1]) * 0.5f * k;
                } else {
                    left[offset + f] = frame[0] * k;
                    if (right) right[offset + f] = frame[0] * k;
                }
            }
        },
        [&](std::uint32_t offset) {
            // Planes hold one sample per frame, so the frame offset is used directly, without a
            // channel factor.
            std::fill(left + offset, left + frameCount, 0.0f);
            if (right) std::fill(right + offset, right + frameCount, 0.0f);
        });
}

}  // namespace kx
