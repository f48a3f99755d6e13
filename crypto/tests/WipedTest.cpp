#include "crypto/Wiped.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kx {
namespace {

bool allZero(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// A short string lives inside the string object: moving it copies the bytes and leaves them in
// the source, so both the source given to the holder and a moved-from holder are overwritten.
TEST(Wiped, ShortStringsLeaveNoCopyBehindInTheirSources) {
    std::string typed = "hunter2";
    const std::size_t size = typed.size();
    Wiped<std::string> held(std::move(typed));
    EXPECT_EQ(held.value, "hunter2");
    EXPECT_TRUE(allZero(typed.data(), size));

    Wiped<std::string> moved(std::move(held));
    EXPECT_EQ(moved.value, "hunter2");
    EXPECT_TRUE(held.value.empty());
    EXPECT_TRUE(allZero(held.value.data(), size));
}

TEST(Wiped, ReleasingOverwritesTheWholeBufferAlsoBeyondTheSize) {
    std::vector<std::uint8_t> key(32, 0xab);
    key.resize(4);  // the bytes after the size are still in the buffer
    Wiped<std::vector<std::uint8_t>> held(std::move(key));
    Wiped<std::vector<std::uint8_t>>::wipe(held.value);
    EXPECT_TRUE(held.value.empty());
    EXPECT_TRUE(allZero(reinterpret_cast<const char*>(held.value.data()), 32));
}

}  // namespace
}  // namespace kx
