#pragma once
// RemoteVideoSource: the session's video renderer proxy as a QML value, handed from the
// session's model to the video canvas (RemoteVideoItem), which attaches its frame slot to it
// and counts the new frames it puts on screen here (DrawnFrames, read by test runs).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "KXMedia/RemoteVideoRendererProxy.hpp"

namespace kx {

// New frames a canvas drew (counted on the scene graph's thread) and the monotonic time of the
// first of them since the last restart; readable on any thread.
class DrawnFrames {
  public:
    void count();
    void restart();
    std::uint64_t frames() const { return frames_.load(); }
    std::optional<std::int64_t> firstAtNs() const;

  private:
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::int64_t> firstAtNs_{0};  // 0: none yet
};

class RemoteVideoSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the session's model")

  public:
    explicit RemoteVideoSource(std::shared_ptr<RemoteVideoRendererProxy> proxy,
                               QObject* parent = nullptr);
    ~RemoteVideoSource() override;

    const std::shared_ptr<RemoteVideoRendererProxy>& proxy() const { return proxy_; }
    const std::shared_ptr<DrawnFrames>& drawnFrames() const { return drawn_; }
    Q_INVOKABLE double drawnFrameCount() const { return static_cast<double>(drawn_->frames()); }

  private:
    std::shared_ptr<RemoteVideoRendererProxy> proxy_;
    std::shared_ptr<DrawnFrames> drawn_ = std::make_shared<DrawnFrames>();
};

}  // namespace kx
