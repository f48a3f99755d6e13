/*
 * Prepares a QML engine for the viewer's windows and fills in the settings model's parts from the
 * core. The parts hold plain pointers to the state, languages, executor and opener, so those must
 * outlive their use.
 */
#include "Vantorix_Viewer/ui/ViewerUi.hpp"

#include <memory>

#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Viewer/ui/ViewerIconProvider.hpp"

namespace kx::ViewerUi {

void install(QQmlEngine* engine) {
    engine->addImportPath("qrc:/");
    // The engine takes ownership of the provider.
    engine->addImageProvider("viewericon", new ViewerIconProvider);
}

QtSettingsModelParts settingsModelParts(ViewerCore& core, AppLanguageManager& languages,
                                        Executor& main, URLOpener& urlOpener,
                                        std::function<void(bool)> setDownlinkAudio) {
    QtSettingsModelParts parts;
    parts.state = &core.state();
    parts.languages = &languages;
    parts.main = &main;
    parts.urlOpener = &urlOpener;
    parts.hostDownloadURL = hostDownloadURL();
    parts.ports.setDownlinkAudio = std::move(setDownlinkAudio);
    // Weak, so the callback does not keep the core alive; without a core or an identity the id is
    // empty.
    std::weak_ptr<ViewerCore> weak = core.weak_from_this();
    parts.ports.deviceId = [weak]() -> std::string {
        auto core = weak.lock();
        return core && core->identity() ? core->identity()->deviceId() : std::string();
    };
    return parts;
}

}  // namespace kx::ViewerUi
