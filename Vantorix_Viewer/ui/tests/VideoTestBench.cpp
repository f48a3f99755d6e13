#include "Vantorix_Viewer/ui/tests/VideoTestBench.hpp"

#include <thread>

#include "KXMedia/I420Planes.hpp"

namespace kx::test {

VideoTestBench::VideoTestBench(QObject* parent)
    : QObject(parent),
      proxy_(RemoteVideoRendererProxy::create(main_, SteadyClock([] { return std::int64_t{0}; }))),
      source_(new RemoteVideoSource(proxy_, this)) {}

VideoTestBench::~VideoTestBench() = default;

void VideoTestBench::pushFrame(int width, int height, const QColor& colour) {
    main_.runReady();  // a replay the canvas's attachment posted
    auto planes = I420Planes::create(width, height);
    if (!planes) return;
    planes->fill(ycbcrFromRGB(static_cast<std::uint8_t>(colour.red()),
                              static_cast<std::uint8_t>(colour.green()),
                              static_cast<std::uint8_t>(colour.blue())));
    RemoteVideoFrame frame{width, height, ++timestamp_, VideoRotation::rotation0,
                           std::move(planes)};
    std::thread engine([this, frame] { proxy_->renderFrame(frame); });
    engine.join();
    main_.runReady();
}

}  // namespace kx::test
