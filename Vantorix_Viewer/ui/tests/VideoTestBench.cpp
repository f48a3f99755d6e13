/*
 * Feeds frames of one or two colours to a RemoteVideoSource through a real proxy. A push fills the
 * planes, hands the frame over on a short-lived thread and joins it, then drains the manual
 * executor on the calling thread, so the work the proxy posted there runs before the push returns.
 */
#include "Vantorix_Viewer/ui/tests/VideoTestBench.hpp"

#include <algorithm>
#include <thread>

#include "KXMedia/I420Planes.hpp"

namespace kx::test {

VideoTestBench::VideoTestBench(QObject* parent)
    : QObject(parent),
      proxy_(RemoteVideoRendererProxy::create(main_, SteadyClock([] { return std::int64_t{0}; }))),
      source_(new RemoteVideoSource(proxy_, this)) {}

VideoTestBench::~VideoTestBench() = default;

namespace {
YCbCr codeOf(const QColor& colour) {
    return ycbcrFromRGB(static_cast<std::uint8_t>(colour.red()),
                        static_cast<std::uint8_t>(colour.green()),
                        static_cast<std::uint8_t>(colour.blue()));
}
}  // namespace

void VideoTestBench::pushFrame(int width, int height, const QColor& colour, const QColor& bottom) {
    main_.runReady();  // a replay the canvas's attachment posted
    auto planes = I420Planes::create(width, height);
    if (!planes) return;
    planes->fill(codeOf(colour));
    if (bottom.isValid()) {
        const YCbCr low = codeOf(bottom);
        // For a height of 480 the second colour takes luma rows 240 to 479 and chroma rows 120 to
        // 239, as one chroma row serves two luma rows. The fills count in strides, so row padding
        // is overwritten too.
        const int half = height / 2;
        std::fill_n(planes->mutableY() + static_cast<std::ptrdiff_t>(half) * planes->strideY(),
                    static_cast<std::size_t>(height - half) * planes->strideY(), low.y);
        const int chromaRows = (height + 1) / 2;
        const int chromaHalf = half / 2;
        const auto chromaBytes =
            static_cast<std::size_t>(chromaRows - chromaHalf) * planes->strideU();
        const auto chromaStart = static_cast<std::ptrdiff_t>(chromaHalf) * planes->strideU();
        std::fill_n(planes->mutableU() + chromaStart, chromaBytes, low.u);
        std::fill_n(planes->mutableV() + chromaStart, chromaBytes, low.v);
    }
    RemoteVideoFrame frame{width, height, ++timestamp_, VideoRotation::rotation0,
                           std::move(planes)};
    std::thread engine([this, frame] { proxy_->renderFrame(frame); });
    // Without the join, the drain below could run before the proxy has posted anything.
    engine.join();
    main_.runReady();
}

}  // namespace kx::test
