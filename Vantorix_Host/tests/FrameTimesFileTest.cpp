#include "Vantorix_Host/program/FrameTimesFile.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "Vantorix_Host/tests/TestFolder.hpp"

namespace kx {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FrameTimesFile, ReplacesAnEarlierRunsFileWithOneLineInNanosecondsPerFrame) {
    TestFolder folder;
    const auto file = folder.path() / "host-media.log";
    std::ofstream(file) << "frame 1 2 3\nfrom an earlier run\n";
    {
        std::optional<FrameTimesFile> frames(std::in_place, file);
        frames->add(1'000'001, 1'000'250, 1'004'000);
        frames->add(1'016'668, 1'016'900, 1'020'001);
    }
    EXPECT_EQ(contents(file),
              "frame 1000001000 1000250000 1004000000\nframe 1016668000 1016900000 1020001000\n");

    EXPECT_THROW(FrameTimesFile(folder.path() / "no-such-folder" / "media.log"),
                 std::runtime_error);
}

}  // namespace
}  // namespace kx
