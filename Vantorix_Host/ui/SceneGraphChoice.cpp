/*
 * Probes OpenGL once through a throwaway context and, if the driver's name gives away a CPU
 * renderer, switches Qt Quick to its software backend. A failure on the way to that name leaves
 * the default in place. The switch has to precede the first window, because Qt Quick fixes its
 * graphics API when the scene graph starts.
 */
#include "Vantorix_Host/ui/SceneGraphChoice.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>

namespace kx::SceneGraphChoice {

// Matches anywhere in the name and in any letter case: "Mesa LLVMpipe" becomes "mesa llvmpipe" and
// contains "llvmpipe".
bool isSoftwareRasterizer(std::string_view glRenderer) {
    std::string lower(glRenderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 4> names{"llvmpipe", "softpipe", "swrast",
                                                           "software rasterizer"};
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return lower.find(name) != std::string::npos;
    });
}

std::optional<std::string> apply() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return std::nullopt;
    // A context of its own, made and dropped before any window: the renderer's name.
    QOpenGLContext context;
    if (!context.create()) return std::nullopt;
    QOffscreenSurface surface;
    // The surface takes the format the context really got, as makeCurrent() needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) return std::nullopt;
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    // Copied while the context is current, because the string belongs to the driver.
    const std::string renderer = name ? reinterpret_cast<const char*>(name) : "";
    context.doneCurrent();
    if (!isSoftwareRasterizer(renderer)) return std::nullopt;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return "window: drawn by Qt Quick's software renderer (OpenGL here is " + renderer + ")";
}

}  // namespace kx::SceneGraphChoice
