#include "KXMedia/VideoContainerView.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

std::optional<VideoRect> videoContainerLayout(const VideoLayoutInput& in) {
    const double w0 = in.boundsWidth;
    const double h0 = in.boundsHeight;
    if (!(w0 > 1) || !(h0 > 1)) return std::nullopt;
    const double vw = in.videoSize.width;
    const double vh = in.videoSize.height;
    double aspect = vh >= 1 ? vw / vh : vw;
    if (!(aspect >= 0.1)) aspect = 0.1;
    double fitW = 0;
    double fitH = 0;
    if (aspect > w0 / h0) {
        fitW = w0;
        fitH = std::max(w0 / aspect, 1.0);
    } else {
        fitW = std::max(h0 * aspect, 1.0);
        fitH = h0;
    }
    const double s = in.fillScreen ? std::max(w0 / fitW, h0 / fitH) : 1.0;
    const double w = in.zoom * fitW * s;
    const double h = in.zoom * fitH * s;
    return VideoRect{in.panX + w0 * 0.5 - w * 0.5, in.panY + h0 * 0.5 - h * 0.5, w, h};
}

double videoContentsScale(std::optional<double> windowScale, std::optional<double> screenScale) {
    if (windowScale) return *windowScale;
    if (screenScale) return *screenScale;
    return 2.0;
}

VideoContainerView::VideoContainerView() : slot_(std::make_shared<VideoFrameSlot>()) {}

void VideoContainerView::apply(VideoSize videoSize, double zoom, double panX, double panY,
                               bool fillScreen) {
    videoSize_ = videoSize.width > 0 && videoSize.height > 0 ? videoSize : VideoSize{1920, 1080};
    zoom_ = std::isnan(zoom) ? 1.0 : std::clamp(zoom, 1.0, 4.0);
    panX_ = panX;
    panY_ = panY;
    fillScreen_ = fillScreen;
}

VideoLayout VideoContainerView::layout(double boundsWidth, double boundsHeight,
                                       std::optional<double> windowScale,
                                       std::optional<double> screenScale) const {
    std::optional<VideoSize> received;
    if (auto proxy = proxy_.lock()) received = proxy->receivedVideoSize();
    VideoLayout result;
    result.frame = videoContainerLayout(VideoLayoutInput{boundsWidth, boundsHeight,
                                                         received.value_or(videoSize_), zoom_,
                                                         panX_, panY_, fillScreen_});
    result.contentsScale = videoContentsScale(windowScale, screenScale);
    if (received && received->width > 1 && received->height > 1) result.drawableSize = received;
    return result;
}

std::unique_ptr<VideoContainerView> RemoteVideoView::makeView() const {
    auto view = std::make_unique<VideoContainerView>();
    updateView(*view);
    return view;
}

void RemoteVideoView::updateView(VideoContainerView& view) const {
    view.setProxy(proxy);
    if (proxy) proxy->setTarget(view.frameSlot());
    view.apply(videoSize, zoom, panX, panY, fillScreen);
}

}  // namespace kx
