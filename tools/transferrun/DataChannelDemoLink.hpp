#pragma once
// DataChannelDemoLink: the transfer runs' channel over a loopback peer's engine, as a session
// carries a transfer: control messages as JSON texts on "control", frames as binary messages
// on "file-" + the transfer id, sent once the channel holds at most 1 MiB unsent (what the
// session controllers' file-channel sender waits for). Takes the engine's message callback.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "tools/loopback/LoopbackPeer.hpp"
#include "transfer/tools/TransferDemo.hpp"

namespace kx {

class DataChannelDemoLink final : public transferdemo::DemoChannel {
  public:
    // next() gives up after patienceMs without a message.
    DataChannelDemoLink(LoopbackPeer& peer, const std::string& transferId, int patienceMs = 30'000);
    ~DataChannelDemoLink() override;

    void sendControl(const ControlChannelMessage& message) override;
    Task<void> sendFrame(transferdemo::Bytes frame) override;
    Task<void> flush() override;
    std::optional<transferdemo::Incoming> next() override;

    // The other side is gone: sends throw from now on and next() answers none.
    void close();

  private:
    void deliver(transferdemo::Incoming incoming);

    LoopbackPeer& peer_;
    const std::string fileLabel_;
    const int patienceMs_;
    std::atomic<bool> closed_{false};
    bool fileChannelOpen_ = false;  // on the sending task only

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<transferdemo::Incoming> queue_;
};

}  // namespace kx
