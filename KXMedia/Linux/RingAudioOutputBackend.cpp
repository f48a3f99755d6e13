#include "KXMedia/Linux/RingAudioOutputBackend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "KXMedia/SoundDevices.hpp"
#include "driver/KXAudioDriver/Sources/LoopbackRing.hpp"
#include "driver/KXAudioDriver/Sources/RingSocket.hpp"

namespace kx {

namespace {

// How often the writer looks at the ring: well inside the shortest reader cycle it tops up for.
constexpr int writerPollMs = 2;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The mapped ring of an accepted hand-over, or null when the file is not a ring of ours.
struct MappedRing {
    LoopbackRingShared* ring = nullptr;
    bool otherVersion = false;
    ~MappedRing() {
        if (ring) munmap(ring, loopbackRingBytes);
    }
};

void mapRing(int memfd, MappedRing& mapped) {
    // Only a file that can never shrink: a truncated mapping would kill the host on access.
    const int seals = fcntl(memfd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return;
    struct stat st {};
    if (fstat(memfd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(LoopbackRingHeader)))
        return;
    // The header alone first: another version may lay out the rest differently.
    void* head = mmap(nullptr, sizeof(LoopbackRingHeader), PROT_READ, MAP_SHARED, memfd, 0);
    if (head == MAP_FAILED) return;
    LoopbackRingHeader header{};
    std::memcpy(&header, head, sizeof header);
    munmap(head, sizeof(LoopbackRingHeader));
    if (!loopbackRingHeaderMatches(header) || st.st_size < static_cast<off_t>(loopbackRingBytes)) {
        mapped.otherVersion = true;
        return;
    }
    void* page = mmap(nullptr, loopbackRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (page != MAP_FAILED) mapped.ring = static_cast<LoopbackRingShared*>(page);
}

class RingPlaybackStream final : public AudioPlaybackStream {
  public:
    RingPlaybackStream(int socketFd, LoopbackRingShared* ring, AudioRenderCallback render,
                       std::shared_ptr<bool> token)
        : socket_(socketFd), ring_(ring), render_(std::move(render)), token_(std::move(token)) {
        thread_ = std::thread([this] { run(); });
    }
    ~RingPlaybackStream() override {
        stop_.store(true);
        thread_.join();
        munmap(ring_, loopbackRingBytes);
    }
    bool isRunning() const override { return running_.load(); }

  private:
    void run() {
        std::vector<float> buffer(std::size_t{2} * loopbackRingFillTarget(loopbackRingMaxCycle));
        while (!stop_.load()) {
            pollfd p{socket_.get(), POLLIN, 0};
            if (poll(&p, 1, writerPollMs) > 0) {
                char scratch[16];
                if ((p.revents & (POLLHUP | POLLERR)) ||
                    recv(socket_.get(), scratch, sizeof scratch, MSG_DONTWAIT) <= 0) {
                    running_.store(false);  // the module went away: the turn is over
                    return;
                }
            }
            const auto frames =
                std::min<std::uint32_t>(loopbackRingFramesToWrite(*ring_), buffer.size() / 2);
            if (frames == 0) continue;
            render_(buffer.data(), frames, loopbackRingChannels);
            loopbackRingWrite(*ring_, buffer.data(), frames);
        }
    }

    Fd socket_;
    LoopbackRingShared* ring_;
    AudioRenderCallback render_;
    std::shared_ptr<bool> token_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace

std::string defaultRingSocketPath() {
    const auto place = ringSocketPlace();
    return place ? place->socket : std::string();
}

RingAudioOutputBackend::RingAudioOutputBackend(std::string socketPath, std::string pulseServer)
    : socketPath_(socketPath.empty() ? defaultRingSocketPath() : std::move(socketPath)),
      pulse_(std::move(pulseServer)) {}

RingAudioOutputBackend::Probe RingAudioOutputBackend::probe() {
    std::lock_guard guard(lock_);
    if (!openStream_.expired()) return Probe::compatible;  // our stream checked it
    Fd socket(connectRingSocket(socketPath_));
    if (socket.get() < 0) return Probe::absent;
    const auto answer = receiveRingHandover(socket.get());
    if (answer.outcome == RingHandover::busy) return Probe::compatible;  // another writer's turn
    if (answer.outcome != RingHandover::accepted) return Probe::absent;
    Fd memfd(answer.memfd);
    MappedRing mapped;
    mapRing(memfd.get(), mapped);
    if (mapped.ring) return Probe::compatible;
    return mapped.otherVersion ? Probe::otherVersion : Probe::absent;
}

std::optional<std::uint32_t> RingAudioOutputBackend::sinkIndex(const std::string& name) {
    if (name != sound::internalOutputDeviceUID) return std::nullopt;
    if (probe() != Probe::compatible) return std::nullopt;
    return 0;
}

std::optional<std::uint32_t> RingAudioOutputBackend::sourceIndex(const std::string& name) {
    return pulse_.sourceIndex(name);
}

AudioDriverStatus RingAudioOutputBackend::driverStatus() {
    switch (probe()) {
        case Probe::absent:
            return AudioDriverStatus::missing;
        case Probe::otherVersion:
            return AudioDriverStatus::error;
        case Probe::compatible:
            break;
    }
    return sourceIndex(std::string(sound::remoteMicDeviceUID)) ? AudioDriverStatus::installed
                                                               : AudioDriverStatus::missing;
}

std::unique_ptr<AudioPlaybackStream> RingAudioOutputBackend::openPlayback(
    const std::string& sinkName, AudioRenderCallback render) {
    if (sinkName != sound::internalOutputDeviceUID || !render) return nullptr;
    std::lock_guard guard(lock_);
    if (!openStream_.expired()) return nullptr;  // the ring has one writer
    // The module ends a turn when it sees the connection close: a probe that has just closed
    // (ours or the permission poll's) may still hold the ring for a moment.
    std::optional<Fd> socket;
    RingHandoverResult answer;
    for (int attempt = 0; attempt < 20; ++attempt) {
        socket.emplace(connectRingSocket(socketPath_));
        if (socket->get() < 0) return nullptr;
        answer = receiveRingHandover(socket->get());
        if (answer.outcome != RingHandover::busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (answer.outcome != RingHandover::accepted) return nullptr;
    Fd memfd(answer.memfd);
    MappedRing mapped;
    mapRing(memfd.get(), mapped);
    if (!mapped.ring) return nullptr;
    auto token = std::make_shared<bool>(true);
    openStream_ = token;
    auto* ring = std::exchange(mapped.ring, nullptr);
    return std::make_unique<RingPlaybackStream>(socket->release(), ring, std::move(render),
                                                std::move(token));
}

}  // namespace kx
