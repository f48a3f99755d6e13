#include "protocol/FileDataFrame.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using filedataframe::ChunkTooLarge;
using filedataframe::Truncated;
using testing::thrownError;

template <class Fn>
FileDataFrame::Error errorOf(Fn&& fn) {
    const auto e = thrownError<FileDataFrame::Error>(fn);
    EXPECT_TRUE(e) << "no error";
    return e.value_or(FileDataFrame::Error(Truncated{-1}));
}

TEST(FileDataFrame, OffsetIsBigEndianAheadOfTheChunk) {
    EXPECT_EQ(FileDataFrame(1, {0xAB, 0xCD}).encoded(),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xCD}));
    EXPECT_EQ(FileDataFrame(0x0102030405060708ULL, {}).encoded(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    const FileDataFrame largest(std::numeric_limits<std::uint64_t>::max(), {7});
    EXPECT_EQ(FileDataFrame::decode(largest.encoded()), largest);

    const Bytes eight{0, 0, 0, 0, 0, 0, 0x10, 0x00};
    const FileDataFrame empty = FileDataFrame::decode(eight);
    EXPECT_EQ(empty.offset, 4096u);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(empty.encoded(), eight);
}

TEST(FileDataFrame, ChunkLimitIs16384Bytes) {
    const Bytes full(16384, 0x33);
    EXPECT_EQ(FileDataFrame(5, full).data.size(), 16384u);
    EXPECT_EQ(errorOf([] { FileDataFrame(5, Bytes(16385)); }),
              FileDataFrame::Error(ChunkTooLarge{16385}));

    FileDataFrame grown(5, full);
    grown.data.push_back(0);
    EXPECT_EQ(errorOf([&] { (void)grown.encoded(); }), FileDataFrame::Error(ChunkTooLarge{16385}));

    Bytes frame(16392, 0x44);
    EXPECT_EQ(FileDataFrame::decode(frame).data.size(), 16384u);
    frame.push_back(0);
    EXPECT_EQ(errorOf([&] { FileDataFrame::decode(frame); }),
              FileDataFrame::Error(ChunkTooLarge{16385}));
    EXPECT_STREQ(errorOf([&] { FileDataFrame::decode(frame); }).what(),
                 "FileDataFrame.Error.chunkTooLarge(length: 16385)");
}

TEST(FileDataFrame, ShortInputIsTruncated) {
    EXPECT_EQ(errorOf([] { FileDataFrame::decode(Bytes{}); }), FileDataFrame::Error(Truncated{0}));
    EXPECT_EQ(errorOf([] { FileDataFrame::decode(Bytes(7)); }), FileDataFrame::Error(Truncated{7}));
}

TEST(FileDataFrame, EqualityAndHashCoverOffsetAndBytes) {
    std::unordered_set<FileDataFrame> set{FileDataFrame(1, {1}), FileDataFrame(2, {1}),
                                          FileDataFrame(1, {2})};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.count(FileDataFrame::decode(Bytes{0, 0, 0, 0, 0, 0, 0, 2, 1})));
    EXPECT_NE(FileDataFrame(1, {}), FileDataFrame(1, {0}));
}

}  // namespace
}  // namespace kx
