#include "KXMedia/I420Planes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace kx {

namespace {
constexpr int maxSide = 1 << 15;

std::uint8_t toByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Fixed point (16 fractional bits) of the limited-range BT.601 inverse.
constexpr int fixedOne = 1 << 16;
constexpr int yScale = 76309;  // 255 / 219
constexpr int vToR = 104597;   // 1.402 × 255 / 224
constexpr int uToG = 25675;    // 0.344136 × 255 / 224
constexpr int vToG = 53279;    // 0.714136 × 255 / 224
constexpr int uToB = 132201;   // 1.772 × 255 / 224

std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One pixel's BGRA from its luma and chroma codes, stored as one 32-bit word so that the row
// loops around it vectorise.
inline void storeBGRA(std::uint8_t* out, int y, int u, int v) {
    const int luma = (y - 16) * yScale + fixedOne / 2;
    const int cb = u - 128;
    const int cr = v - 128;
    const std::uint32_t b = clampByte((luma + uToB * cb) >> 16);
    const std::uint32_t g = clampByte((luma - uToG * cb - vToG * cr) >> 16);
    const std::uint32_t r = clampByte((luma + vToR * cr) >> 16);
    const std::uint32_t word = std::endian::native == std::endian::little
                                   ? b | g << 8 | r << 16 | 0xffu << 24
                                   : b << 24 | g << 16 | r << 8 | 0xffu;
    std::memcpy(out, &word, 4);
}

// A row of pixels from rows of luma and chroma with one sample per pixel each.
void storeRow(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* u,
              const std::uint8_t* v, int width) {
    for (int col = 0; col < width; ++col) storeBGRA(out + 4 * col, y[col], u[col], v[col]);
}

// Resampling weights have 8 fractional bits: a vertical sum (8-bit samples times weights)
// then fits 16 bits, twice as many to a vector register as 32, and the horizontal sum over
// those fits 24.
constexpr int weightBits = 8;
constexpr int weightOne = 1 << weightBits;

// The source samples under each output sample along one axis: every output takes `count`
// consecutive samples from `first[i]` with `weights[i * count + k]` (summing to weightOne,
// zero where the box ends early), so that the inner loops have a fixed length.
struct AxisTaps {
    int count = 0;
    std::vector<int> first;
    std::vector<std::uint16_t> weights;
};

// `outputs` samples over `extent` source units of an axis with `samples` samples (the extent
// is smaller than the count where a chroma plane covers an odd luma side). Output i covers
// [i, i + 1) × extent / outputs; its box is widened to one sample where it is narrower, so
// that a narrow box blends its two neighbours instead of picking one. Weights are each
// sample's share of the box, rounded cumulatively so that they sum exactly to weightOne.
AxisTaps axisTaps(int outputs, int samples, double extent) {
    const double scale = extent / outputs;
    const double width = std::max(scale, 1.0);
    struct Box {
        double lo, hi;
        int first, last;
    };
    std::vector<Box> boxes(static_cast<std::size_t>(outputs));
    AxisTaps taps;
    for (int i = 0; i < outputs; ++i) {
        const double centre = (i + 0.5) * scale;
        Box& b = boxes[static_cast<std::size_t>(i)];
        b.lo = std::max(centre - width / 2, 0.0);
        b.hi = std::min(centre + width / 2, static_cast<double>(samples));
        b.first = std::clamp(static_cast<int>(std::floor(b.lo)), 0, samples - 1);
        b.last = std::clamp(static_cast<int>(std::ceil(b.hi)) - 1, b.first, samples - 1);
        taps.count = std::max(taps.count, b.last - b.first + 1);
    }
    taps.first.resize(static_cast<std::size_t>(outputs));
    taps.weights.assign(static_cast<std::size_t>(outputs) * static_cast<std::size_t>(taps.count),
                        0);
    for (int i = 0; i < outputs; ++i) {
        const Box& b = boxes[static_cast<std::size_t>(i)];
        // A box at the far end starts earlier so that all `count` samples exist.
        const int first = std::min(b.first, samples - taps.count);
        taps.first[static_cast<std::size_t>(i)] = first;
        std::uint16_t* w = &taps.weights[static_cast<std::size_t>(i) * taps.count];
        const double length = b.hi - b.lo;
        double covered = 0;
        int given = 0;
        for (int j = b.first; j <= b.last; ++j) {
            covered += std::min(b.hi, j + 1.0) - std::max(b.lo, static_cast<double>(j));
            const int upTo = j == b.last
                                 ? weightOne
                                 : static_cast<int>(std::lround(covered / length * weightOne));
            w[j - first] = static_cast<std::uint16_t>(upTo - given);
            given = upTo;
        }
    }
    return taps;
}

// One plane resampled to `outWidth` × `outHeight`, a row at a time: the vertical taps are
// summed over the whole source row (a loop the compiler vectorises), then each output sample
// takes its horizontal taps from those sums.
class PlaneScaler {
  public:
    PlaneScaler(const std::uint8_t* data, int stride, int width, int height, double extentX,
                double extentY, int outWidth, int outHeight)
        : data_(data),
          stride_(stride),
          width_(width),
          columns_(axisTaps(outWidth, width, extentX)),
          rows_(axisTaps(outHeight, height, extentY)),
          sums_(static_cast<std::size_t>(width)),
          out_(static_cast<std::size_t>(outWidth)) {}

    // The output row `row`, one byte per output sample. Members are read into locals first:
    // the stores into the sums could otherwise alias them and keep the loops scalar.
    const std::uint8_t* row(int row) {
        const int width = width_;
        std::uint16_t* sums = sums_.data();
        std::fill_n(sums, width, std::uint16_t{0});
        const int first = rows_.first[static_cast<std::size_t>(row)];
        const std::uint16_t* rowWeights =
            rows_.weights.data() + static_cast<std::size_t>(row) * rows_.count;
        for (int k = 0; k < rows_.count; ++k) {
            const std::uint16_t w = rowWeights[k];
            if (w == 0) continue;
            const std::uint8_t* src = data_ + static_cast<std::ptrdiff_t>(first + k) * stride_;
            for (int x = 0; x < width; ++x)
                sums[x] = static_cast<std::uint16_t>(sums[x] + src[x] * w);
        }
        // Boxes of a few samples (every downscale up to 3:1) get loops of a fixed length.
        switch (columns_.count) {
            case 1:
                return sampleColumns<1>(sums);
            case 2:
                return sampleColumns<2>(sums);
            case 3:
                return sampleColumns<3>(sums);
            case 4:
                return sampleColumns<4>(sums);
            default:
                return sampleColumns<0>(sums);
        }
    }

  private:
    // Each output sample from its horizontal taps over the row's vertical sums; `Count` is
    // the taps' number, or 0 to read it from the taps.
    template <int Count>
    const std::uint8_t* sampleColumns(const std::uint16_t* sums) {
        const int count = Count ? Count : columns_.count;
        const int outputs = static_cast<int>(out_.size());
        const int* starts = columns_.first.data();
        const std::uint16_t* weights = columns_.weights.data();
        std::uint8_t* out = out_.data();
        for (int i = 0; i < outputs; ++i) {
            const std::uint16_t* s = sums + starts[i];
            const std::uint16_t* w = weights + static_cast<std::ptrdiff_t>(i) * count;
            std::uint32_t total = 0;
            for (int k = 0; k < count; ++k) total += s[k] * w[k];
            out[i] = static_cast<std::uint8_t>((total + (1u << (2 * weightBits - 1))) >>
                                               (2 * weightBits));
        }
        return out;
    }

    const std::uint8_t* data_;
    int stride_;
    int width_;
    AxisTaps columns_;
    AxisTaps rows_;
    std::vector<std::uint16_t> sums_;
    std::vector<std::uint8_t> out_;
};
}  // namespace

YCbCr ycbcrFromRGB(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
    const double r = r8 / 255.0;
    const double g = g8 / 255.0;
    const double b = b8 / 255.0;
    return {toByte(16 + 65.481 * r + 128.553 * g + 24.966 * b),
            toByte(128 - 37.797 * r - 74.203 * g + 112.0 * b),
            toByte(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

std::shared_ptr<I420Planes> I420Planes::create(int width, int height) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return nullptr;
    return std::shared_ptr<I420Planes>(new I420Planes(width, height));
}

I420Planes::I420Planes(int width, int height)
    : width_(width),
      height_(height),
      y_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      u_(static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2)),
      v_(u_.size()) {}

void I420Planes::fill(YCbCr colour) {
    std::fill(y_.begin(), y_.end(), colour.y);
    std::fill(u_.begin(), u_.end(), colour.u);
    std::fill(v_.begin(), v_.end(), colour.v);
}

void convertI420ToBGRA(const I420FrameBuffer& frame, std::uint8_t* bgra, std::size_t bytesPerRow) {
    const int width = frame.width();
    const int height = frame.height();
    // Each chroma row widened to one sample per pixel once for its two luma rows, so that the
    // pixel loop reads three plain rows and vectorises.
    std::vector<std::uint8_t> wideU(static_cast<std::size_t>(width));
    std::vector<std::uint8_t> wideV(wideU.size());
    for (int row = 0; row < height; ++row) {
        if (row % 2 == 0) {
            const std::uint8_t* u =
                frame.dataU() + static_cast<std::ptrdiff_t>(row / 2) * frame.strideU();
            const std::uint8_t* v =
                frame.dataV() + static_cast<std::ptrdiff_t>(row / 2) * frame.strideV();
            for (int col = 0; col < width; ++col) {
                wideU[static_cast<std::size_t>(col)] = u[col / 2];
                wideV[static_cast<std::size_t>(col)] = v[col / 2];
            }
        }
        storeRow(bgra + static_cast<std::size_t>(row) * bytesPerRow,
                 frame.dataY() + static_cast<std::ptrdiff_t>(row) * frame.strideY(), wideU.data(),
                 wideV.data(), width);
    }
}

bool convertI420ToBGRAScaled(const I420FrameBuffer& frame, int outWidth, int outHeight,
                             std::uint8_t* bgra, std::size_t bytesPerRow) {
    const int width = frame.width();
    const int height = frame.height();
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0 || outWidth > width ||
        outHeight > height)
        return false;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // The chroma planes cover the luma plane's extent at half its scale.
    PlaneScaler luma(frame.dataY(), frame.strideY(), width, height, width, height, outWidth,
                     outHeight);
    PlaneScaler cb(frame.dataU(), frame.strideU(), chromaWidth, chromaHeight, width / 2.0,
                   height / 2.0, outWidth, outHeight);
    PlaneScaler cr(frame.dataV(), frame.strideV(), chromaWidth, chromaHeight, width / 2.0,
                   height / 2.0, outWidth, outHeight);
    for (int row = 0; row < outHeight; ++row) {
        const std::uint8_t* y = luma.row(row);
        const std::uint8_t* u = cb.row(row);
        const std::uint8_t* v = cr.row(row);
        storeRow(bgra + static_cast<std::size_t>(row) * bytesPerRow, y, u, v, outWidth);
    }
    return true;
}

}  // namespace kx
