#pragma once
// VideoContainerView: where the remote picture lies in the viewer's video area, for zoom, pan
// and fill, as a pure computation the drawing item (Qt Quick, with the viewer screens) applies.
// RemoteVideoView: the session screen's values for one container, clamped when applied.

#include <memory>
#include <optional>

#include "KXMedia/RemoteVideoRendererProxy.hpp"

namespace kx {

struct VideoRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const VideoRect&) const = default;
};

struct VideoLayoutInput {
    double boundsWidth = 0;
    double boundsHeight = 0;
    VideoSize videoSize{1920, 1080};
    double zoom = 1;
    double panX = 0;
    double panY = 0;
    bool fillScreen = false;
};

// The picture's frame in the container (y grows downwards); none when a side of the bounds is
// not above 1 (the picture stays where it was).
std::optional<VideoRect> videoContainerLayout(const VideoLayoutInput& input);
// Pixels per point: the window's, else the screen's, else 2.
double videoContentsScale(std::optional<double> windowScale, std::optional<double> screenScale);

struct VideoLayout {
    std::optional<VideoRect> frame;
    double contentsScale = 2;
    std::optional<VideoSize> drawableSize;  // the video's pixel size when known (both sides > 1)
};

class VideoContainerView {
  public:
    VideoContainerView();

    std::shared_ptr<VideoFrameSlot> frameSlot() const { return slot_; }
    void setProxy(std::weak_ptr<RemoteVideoRendererProxy> proxy) { proxy_ = std::move(proxy); }
    // Clamped: a size without two positive sides is 1920 × 1080, zoom 1 … 4 (NaN: 1).
    void apply(VideoSize videoSize, double zoom, double panX, double panY, bool fillScreen);
    VideoLayout layout(double boundsWidth, double boundsHeight,
                       std::optional<double> windowScale = std::nullopt,
                       std::optional<double> screenScale = std::nullopt) const;

    VideoSize videoSize() const { return videoSize_; }
    double zoom() const { return zoom_; }

  private:
    std::shared_ptr<VideoFrameSlot> slot_;
    std::weak_ptr<RemoteVideoRendererProxy> proxy_;
    VideoSize videoSize_{1920, 1080};
    double zoom_ = 1;
    double panX_ = 0;
    double panY_ = 0;
    bool fillScreen_ = false;
};

struct RemoteVideoView {
    std::shared_ptr<RemoteVideoRendererProxy> proxy;
    VideoSize videoSize{1920, 1080};
    double zoom = 1;
    double panX = 0;
    double panY = 0;
    bool fillScreen = false;

    // Creating and updating the container: points it at the proxy, attaches its frame slot
    // (which replays the last size and frame once) and applies the values.
    std::unique_ptr<VideoContainerView> makeView() const;
    void updateView(VideoContainerView& view) const;
};

}  // namespace kx
