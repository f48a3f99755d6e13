#include "KXMedia/WebRTC/IncrementalI420Converter.hpp"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kx {
namespace {

// The planes of an I420 buffer, packed, to compare and to keep.
std::vector<std::uint8_t> planesOf(const ::webrtc::I420BufferInterface& buffer) {
    std::vector<std::uint8_t> bytes;
    auto add = [&bytes](const std::uint8_t* data, int stride, int width, int height) {
        for (int y = 0; y < height; ++y)
            bytes.insert(bytes.end(), data + y * stride, data + y * stride + width);
    };
    const int chromaWidth = (buffer.width() + 1) / 2, chromaHeight = (buffer.height() + 1) / 2;
    add(buffer.DataY(), buffer.StrideY(), buffer.width(), buffer.height());
    add(buffer.DataU(), buffer.StrideU(), chromaWidth, chromaHeight);
    add(buffer.DataV(), buffer.StrideV(), chromaWidth, chromaHeight);
    return bytes;
}

// A whole conversion of the top-left width × height of the picture.
std::vector<std::uint8_t> wholeConversion(const PixelBuffer& picture, int width, int height) {
    auto buffer = ::webrtc::I420Buffer::Create(width, height);
    libyuv::ARGBToI420(picture.baseAddress(), static_cast<int>(picture.bytesPerRow()),
                       buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                       buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width, height);
    return planesOf(*buffer);
}

// A screen whose pictures change in random rectangles of noise, each picture a copy of the
// last one with its changed rows named, as a grab stream hands them out.
class ChangingScreen {
  public:
    ChangingScreen(std::int64_t width, std::int64_t height, unsigned seed)
        : random_(seed), current_(make(width, height)) {
        for (std::int64_t y = 0; y < height; ++y) fillRow(*current_, y, 0, width);
        current_->setChange({stream_, ++sequence_, {{0, height}}});
    }
    std::shared_ptr<const PixelBuffer> picture() const { return current_; }

    // The next picture with up to `count` rectangles changed (none: a still screen).
    std::shared_ptr<const PixelBuffer> next(int count) {
        auto picture = make(current_->width(), current_->height());
        std::memcpy(picture->baseAddress(), current_->baseAddress(),
                    current_->bytesPerRow() * static_cast<std::size_t>(current_->height()));
        std::vector<RowSpan> rows;
        for (int i = 0; i < count; ++i) {
            const auto top = pick(current_->height()), left = pick(current_->width());
            const auto bottom = std::min(current_->height(), top + 1 + pick(40));
            const auto right = std::min(current_->width(), left + 1 + pick(300));
            for (auto y = top; y < bottom; ++y) fillRow(*picture, y, left, right);
            rows.push_back({top, bottom});
        }
        std::sort(rows.begin(), rows.end(),
                  [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
        std::vector<RowSpan> joined;
        for (const auto& span : rows)
            if (!joined.empty() && span.top <= joined.back().bottom)
                joined.back().bottom = std::max(joined.back().bottom, span.bottom);
            else
                joined.push_back(span);
        picture->setChange({stream_, ++sequence_, joined});
        current_ = picture;
        return current_;
    }
    // The next picture is not handed out (a grab the capturer dropped).
    void skipOne() { next(2); }
    // The same screen from a new stream: its numbers start again.
    void restartStream() {
        stream_ = PictureChange::newStream();
        sequence_ = 0;
        next(1);
    }
    std::int64_t pick(std::int64_t bound) {
        return std::uniform_int_distribution<std::int64_t>(0, bound - 1)(random_);
    }

  private:
    static std::shared_ptr<PixelBuffer> make(std::int64_t width, std::int64_t height) {
        return std::make_shared<PixelBuffer>(*PixelBuffer::create(width, height));
    }
    void fillRow(PixelBuffer& picture, std::int64_t y, std::int64_t left, std::int64_t right) {
        auto* row = picture.baseAddress() + static_cast<std::size_t>(y) * picture.bytesPerRow();
        for (auto x = left * 4; x < right * 4; ++x) row[x] = static_cast<std::uint8_t>(random_());
    }

    std::mt19937 random_;
    std::shared_ptr<PixelBuffer> current_;
    std::uint64_t stream_ = PictureChange::newStream();
    std::uint64_t sequence_ = 0;
};

struct Size {
    std::int64_t pictureWidth, pictureHeight;  // as grabbed
    int width, height;                         // as converted (the source crops one column)
    friend void PrintTo(const Size& s, std::ostream* out) {
        *out << s.width << "x" << s.height << " of " << s.pictureWidth << "x" << s.pictureHeight;
    }
};

class IncrementalI420ConverterTest : public ::testing::TestWithParam<Size> {};

// A frame the encoder still holds is what was converted into it, whatever came after.
struct Held {
    rtc::scoped_refptr<::webrtc::I420Buffer> buffer;
    std::vector<std::uint8_t> expected;
    int until;
};

// Random changes, pictures repeated (the keepalive), dropped, from a new stream, and frames
// held by the encoder for a while (up to more than the converter keeps): every frame equals a
// whole conversion of its picture, and no frame still held is written to.
TEST_P(IncrementalI420ConverterTest, EveryFrameEqualsAWholeConversionOfItsPicture) {
    const auto size = GetParam();
    for (const unsigned seed : {1u, 2u, 3u}) {
        ChangingScreen screen(size.pictureWidth, size.pictureHeight, seed);
        IncrementalI420Converter converter;
        std::vector<Held> held;
        auto picture = screen.picture();
        for (int step = 0; step < 120; ++step) {
            const auto what = screen.pick(20);
            if (what == 0) {
                screen.skipOne();
            } else if (what == 1 && step % 40 == 0) {
                screen.restartStream();
            }
            if (what != 2) picture = screen.next(static_cast<int>(screen.pick(4)));  // 2: repeat
            auto frame = converter.convert(*picture, size.width, size.height);
            const auto expected = wholeConversion(*picture, size.width, size.height);
            ASSERT_EQ(planesOf(*frame), expected) << "seed " << seed << " step " << step;
            // The encoder lets go in its own time; sometimes it holds five frames at once.
            const int holdFor = static_cast<int>(screen.pick(seed == 3 ? 8 : 3));
            if (holdFor > 0) held.push_back({frame, expected, step + holdFor});
            for (auto it = held.begin(); it != held.end();) {
                if (it->until > step) {
                    ++it;
                    continue;
                }
                EXPECT_EQ(planesOf(*it->buffer), it->expected)
                    << "a held frame changed, seed " << seed << " step " << step;
                it = held.erase(it);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IncrementalI420ConverterTest,
                         ::testing::Values(Size{1920, 1080, 1920, 1080},
                                           Size{641, 361, 640, 361},  // the cropped column
                                           Size{33, 7, 33, 7}, Size{16, 2, 15, 1},
                                           Size{1, 1, 1, 1}),
                         [](const auto& info) {
                             const auto& s = info.param;
                             return std::to_string(s.width) + "x" + std::to_string(s.height) +
                                    "of" + std::to_string(s.pictureWidth) + "x" +
                                    std::to_string(s.pictureHeight);
                         });

// The work follows the change: a line of typing converts its rows rounded out to pairs, a
// repeated picture nothing, and a picture of unknown change, a new size or a first picture
// every row.
TEST(IncrementalI420Converter, ConvertsOnlyTheChangedRowsInPairs) {
    ChangingScreen screen(640, 480, 9);
    IncrementalI420Converter converter;
    const auto first = screen.picture();
    const auto stream = first->change().stream;
    auto picture = [&first, stream](std::uint64_t sequence, std::vector<RowSpan> rows) {
        auto made = std::make_shared<PixelBuffer>(*first);  // the same pixels will do
        made->setChange({stream, sequence, std::move(rows)});
        return made;
    };
    const auto typed = picture(2, {{101, 117}});
    const auto moved = picture(3, {{300, 301}});
    const auto typedAgain = picture(4, {{101, 117}});

    auto held = converter.convert(*first, 640, 480);
    EXPECT_EQ(converter.lastConvertedRows(), 480);
    converter.convert(*typed, 640, 480);  // the first buffer is held: a new one, whole
    EXPECT_EQ(converter.lastConvertedRows(), 480);
    held = nullptr;
    held = converter.convert(*typed, 640, 480);  // the buffer that has it already
    EXPECT_EQ(converter.lastConvertedRows(), 0);
    converter.convert(*moved, 640, 480);  // into the first buffer: two pictures' rows
    EXPECT_EQ(converter.lastConvertedRows(), 18 + 2);
    held = nullptr;
    converter.convert(*typedAgain, 640, 480);  // the nearer of the two: rows 100 … 117
    EXPECT_EQ(converter.lastConvertedRows(), 18);

    converter.convert(*typedAgain, 640, 480);  // repeated (the keepalive): nothing
    EXPECT_EQ(converter.lastConvertedRows(), 0);
    converter.convert(*first, 640, 480);  // older than every buffer: whole
    EXPECT_EQ(converter.lastConvertedRows(), 480);
    auto unknown = std::make_shared<PixelBuffer>(*first);
    unknown->setChange({});
    converter.convert(*unknown, 640, 480);
    EXPECT_EQ(converter.lastConvertedRows(), 480);
    converter.convert(*typedAgain, 640, 478);
    EXPECT_EQ(converter.lastConvertedRows(), 478);
}

}  // namespace
}  // namespace kx
