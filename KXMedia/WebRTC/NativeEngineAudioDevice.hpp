/*
 * Adapts the engine's audio device to the WebRTC library: the library's play and record calls are
 * passed on to the device, and the device's audio callbacks are passed back to the library's
 * transport. RegisterAudioCallback comes first, since it stores the transport and initialises the
 * device with this object as its callback. Starting playout also starts a clock thread, which asks
 * the device again and again to discard audio that was not pulled. One mutex guards the transport
 * pointer and another the clock's state, and neither is held during a call into the device.
 */
#pragma once
// The engine's audio device module around KXCustomAudioDevice, in the library's terms.

#include <modules/audio_device/include/audio_device_default.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "KXMedia/KXCustomAudioDevice.hpp"

namespace kx {

namespace nativeengine {

// ---------------------------------------------------------------------------------------------
// The library's audio device module around KXCustomAudioDevice. A clock thread drives the
// device's discard of unpulled playout on a 10 ms grid while playing.
class KXAudioDeviceModule
    : public ::webrtc::webrtc_impl::AudioDeviceModuleDefault<::webrtc::AudioDeviceModule>,
      public AudioDeviceTransport {
  public:
    explicit KXAudioDeviceModule(std::shared_ptr<KXCustomAudioDevice> device)
        : device_(std::move(device)) {}
    ~KXAudioDeviceModule() override {
        // The clock thread uses this object and device_, so it has to be joined before either goes
        // away.
        stopClock();
        device_->terminate();
    }

    int32_t RegisterAudioCallback(::webrtc::AudioTransport* transport) override {
        {
            // The lock ends before the device is called. The device calls back with its own lock
            // held and current() then takes mutex_, so nesting the two the other way round here
            // would risk a deadlock.
            std::lock_guard lock(mutex_);
            transport_ = transport;
        }
        device_->initialize(transport ? this : nullptr);
        return 0;
    }
    int32_t Init() override { return 0; }
    int32_t Terminate() override {
        stopClock();
        device_->terminate();
        return 0;
    }
    // True from the start, because Init() has nothing to set up; the device itself is initialised
    // in RegisterAudioCallback().
    bool Initialized() const override { return true; }
    int32_t InitPlayout() override { return device_->initializePlayout() ? 0 : -1; }
    bool PlayoutIsInitialized() const override { return device_->isPlayoutInitialized(); }
    int32_t StartPlayout() override {
        device_->startPlayout();
        startClock();
        return 0;
    }
    int32_t StopPlayout() override {
        device_->stopPlayout();
        return 0;
    }
    bool Playing() const override { return device_->isPlaying(); }
    int32_t InitRecording() override { return device_->initializeRecording() ? 0 : -1; }
    bool RecordingIsInitialized() const override { return device_->isRecordingInitialized(); }
    int32_t StartRecording() override { return device_->startRecording() ? 0 : -1; }
    int32_t StopRecording() override { return device_->stopRecording() ? 0 : -1; }
    bool Recording() const override { return device_->isRecording(); }
    int32_t StereoPlayoutIsAvailable(bool* available) const override {
        *available = device_->outputChannels() == 2;
        return 0;
    }
    int32_t StereoPlayout(bool* enabled) const override {
        *enabled = device_->outputChannels() == 2;
        return 0;
    }
    int32_t StereoRecordingIsAvailable(bool* available) const override {
        *available = device_->inputChannels() == 2;
        return 0;
    }
    int32_t StereoRecording(bool* enabled) const override {
        *enabled = device_->inputChannels() == 2;
        return 0;
    }
    // A fixed figure of 10 ms, not a measurement.
    int32_t PlayoutDelay(uint16_t* delayMs) const override {
        *delayMs = 10;
        return 0;
    }

    // AudioDeviceTransport, called with the device's record or pull lock held.
    std::int32_t deliverRecorded(const std::int16_t* samples, std::uint32_t frames,
                                 std::uint32_t channels, std::uint32_t sampleRate) override {
        ::webrtc::AudioTransport* transport = current();
        if (!transport) return -1;
        uint32_t newMicLevel = 0;
        // The third argument is bytes per frame over all channels: 16-bit samples make it 2 for
        // mono and 4 for stereo. The 10 is the total delay in milliseconds; the new microphone
        // level is ignored.
        return transport->RecordedDataIsAvailable(samples, frames, 2 * channels, channels,
                                                  sampleRate, 10, 0, 0, false, newMicLevel);
    }
    std::int32_t pullPlayout(std::int16_t* destination, std::uint32_t frames,
                             std::uint32_t channels, std::uint32_t sampleRate) override {
        ::webrtc::AudioTransport* transport = current();
        if (!transport) return -1;
        size_t samplesOut = 0;  // interleaved samples, not frames
        // The call requires these outputs, but only its return code is passed on.
        int64_t elapsedMs = -1, ntpMs = -1;
        return transport->NeedMorePlayData(frames, 2 * channels, channels, sampleRate, destination,
                                           samplesOut, &elapsedMs, &ntpMs);
    }

  private:
    ::webrtc::AudioTransport* current() {
        // The lock covers reading the pointer, not the call the caller then makes through it.
        std::lock_guard lock(mutex_);
        return transport_;
    }
    void startClock() {
        std::lock_guard lock(clockMutex_);
        // StopPlayout() leaves the clock running, so a later StartPlayout() finds it joinable and
        // keeps it instead of starting a second one.
        if (clock_.joinable()) return;
        stopping_ = false;
        clock_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "kx-audio-clock");
            using Clock = std::chrono::steady_clock;
            const auto nowMs = [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           Clock::now().time_since_epoch())
                    .count();
            };
            // Local to the clock thread, so the pacer needs no lock.
            DiscardPacer pacer{nowMs()};
            std::unique_lock lock(clockMutex_);
            while (!stopping_) {
                // Released while the device works, so that stopClock() can set the flag without
                // waiting for the discards.
                lock.unlock();
                // A late wake is made up for here: if due() returns 3, the device is asked three
                // times in a row.
                for (std::int64_t n = pacer.due(nowMs()); n > 0; --n) device_->discardIfUnpulled();
                lock.lock();
                // nextMs counts from the steady clock's epoch, as nowMs() does, so it converts
                // straight to a deadline. The predicate also catches a stop that was requested
                // while the lock was released.
                clockWake_.wait_until(lock,
                                      Clock::time_point(std::chrono::milliseconds(pacer.nextMs)),
                                      [this] { return stopping_; });
            }
        });
    }
    void stopClock() {
        std::thread clock;
        {
            std::lock_guard lock(clockMutex_);
            stopping_ = true;
            // Moving the thread out lets the join happen without clockMutex_, which the thread
            // needs in order to see the flag and finish. It also leaves clock_ empty, so a second
            // stopClock() does nothing.
            clock = std::move(clock_);
        }
        clockWake_.notify_all();
        if (clock.joinable()) clock.join();
    }

    const std::shared_ptr<KXCustomAudioDevice> device_;
    std::mutex mutex_;
    ::webrtc::AudioTransport* transport_ = nullptr;
    std::mutex clockMutex_;
    std::condition_variable clockWake_;
    // Guarded by clockMutex_, as is clock_.
    bool stopping_ = false;
    std::thread clock_;
};

}  // namespace nativeengine

}  // namespace kx
