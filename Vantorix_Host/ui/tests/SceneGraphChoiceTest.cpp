/*
 * Runs renderer strings through the software-rasterizer check and prints the string whose answer
 * differs.
 */
#include "Vantorix_Host/ui/SceneGraphChoice.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(SceneGraphChoice, SoftwareRasterizersAreToldFromGPUs) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The AMD string mentions LLVM just as the llvmpipe one does, so that word alone must not
    // decide; an empty name counts as not software.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SceneGraphChoice::isSoftwareRasterizer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace kx
