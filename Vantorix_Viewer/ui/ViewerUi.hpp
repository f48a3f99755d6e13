#pragma once
// What a program does once to show the viewer's windows: the engine's import path and symbol
// drawings, and the settings modal's model over the viewer core.

#include <QQmlEngine>

#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/ui/QtSettingsModel.hpp"

namespace kx::ViewerUi {

// Makes the module and "image://viewericon/…" available to the engine's QML.
void install(QQmlEngine* engine);

// The settings model's parts over the core: its state, the identity's device id, the host's
// download address and the process's diagnostics log. The host's sound follows the switch
// through `setDownlinkAudio` when given, else through the state's field alone.
QtSettingsModelParts settingsModelParts(ViewerCore& core, AppLanguageManager& languages,
                                        Executor& main, URLOpener& urlOpener,
                                        std::function<void(bool)> setDownlinkAudio = {});

}  // namespace kx::ViewerUi
