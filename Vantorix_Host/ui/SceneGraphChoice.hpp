#pragma once
// SceneGraphChoice: which Qt Quick renderer draws the programs' windows. Where OpenGL is a
// software rasteriser (Mesa's llvmpipe, softpipe or swrast: a machine or virtual machine
// without a GPU, an Xvfb), the OpenGL renderer spends several cores on every multisampled frame
// of a live session's picture; Qt Quick's software renderer draws the same windows on about
// one. A renderer chosen by the user (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone.

#include <optional>
#include <string>
#include <string_view>

namespace kx::SceneGraphChoice {

// Whether an OpenGL renderer string (GL_RENDERER) names a software rasteriser.
bool isSoftwareRasterizer(std::string_view glRenderer);

// After the application is made, before its first window: puts the windows on the software
// renderer when OpenGL is a software rasteriser. Returns the program's line saying so, or none
// when the windows stay on OpenGL.
std::optional<std::string> apply();

}  // namespace kx::SceneGraphChoice
