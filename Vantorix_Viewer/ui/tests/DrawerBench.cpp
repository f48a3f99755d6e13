// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include "Vantorix_Viewer/ui/tests/DrawerBench.hpp"

#include <QTimer>
#include <regex>

#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

namespace kx::test {

// What the bench runs on. The order of the members matters: the controller is built with the log
// of `fakes`, and the model refers to the core in it, so `fakes` comes first and is destroyed
// last.
struct DrawerBench::Parts {
    ViewerCoreOnFakes fakes;
    std::shared_ptr<FakeViewerController> controller =
        std::make_shared<FakeViewerController>(fakes.log, "c");
    std::unique_ptr<ViewerAppModel> model;
    QTimer pump;
    ViewerAppState& state() { return fakes.core->state(); }
};

// Puts the state into a running session before the model is made, so the model finds a controller,
// an input-ready phase and an active host from the start. The final reset() then sets the
// remaining defaults and empties the log.
DrawerBench::DrawerBench() : parts_(std::make_unique<Parts>()) {
    auto& state = parts_->state();
    state.setIsShowingSession(true);
    state.setSessionController(parts_->controller);
    state.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::inputReady));
    state.setActiveHost(hostRecord("mac-1", "书房", 1));
    parts_->model = std::make_unique<ViewerAppModel>(*parts_->fakes.core, parts_->fakes.executor);
    // Stands in for a main loop: each tick runs whatever is ready on the fake executor, so work
    // started from QML proceeds without the test driving it.
    QObject::connect(&parts_->pump, &QTimer::timeout,
                     [this] { parts_->fakes.executor.runReady(); });
    parts_->pump.start(1);
    reset();
}

DrawerBench::~DrawerBench() {
    // Stopped first, so no tick runs tasks while the model is going away; the model then goes
    // before the core it refers to.
    parts_->pump.stop();
    parts_->model.reset();
}

QObject* DrawerBench::app() {
    return parts_->model.get();
}

// Brings the session back to known values between tests. Pending work runs first, so that a
// leftover task cannot overwrite the defaults, and again afterwards, so that what the setters
// caused is finished before the log is cleared.
void DrawerBench::reset() {
    auto& state = parts_->state();
    parts_->fakes.executor.runReady();
    state.setLocalViewOnlyOverride(false);
    setGrants(true, true, true, true);
    state.setIsMicEnabled(false);
    state.setDownlinkAudioEnabled(true);
    state.setDownlinkVolume(1);
    state.setFillScreen(false);
    state.setZoomScale(1);
    state.setPanX(0);
    state.setPanY(0);
    state.setVideoQuality(VideoQualityMode::clarity);
    state.setTargetMaxFps(60);
    state.setHostState(std::nullopt);
    state.setActiveFileProgress(std::nullopt);
    state.setLatestStats(std::nullopt);
    state.setLastClipboardNote(std::nullopt);
    state.setActiveHost(hostRecord("mac-1", "书房", 1));
    parts_->fakes.executor.runReady();
    // Last, so calls() starts empty and reports only what the test itself causes.
    parts_->fakes.log->clear();
}

void DrawerBench::setGrants(bool control, bool mic, bool clipboard, bool files) {
    SessionGrants grants;
    grants.access = control ? AccessLevel::control : AccessLevel::view;
    grants.mic = mic;
    grants.clipboard = clipboard;
    grants.files = files;
    // The grants go to two places: the state, which the model reads, and the transfers, which hold
    // their own. Setting one alone would leave them disagreeing.
    parts_->state().setActiveGrants(grants);
    parts_->fakes.core->transfers().applyGrants(grants);
}

void DrawerBench::setMicEnabled(bool on) {
    parts_->state().setIsMicEnabled(on);
}

bool DrawerBench::micEnabled() const {
    return parts_->state().isMicEnabled();
}

bool DrawerBench::viewOnly() const {
    return parts_->state().localViewOnlyOverride();
}

void DrawerBench::setStats(double rttMs, double lossPct) {
    SessionStatsPayload stats;
    stats.rttMs = rttMs;
    stats.lossPct = lossPct;
    stats.width = 1920;
    stats.height = 1080;
    parts_->state().setLatestStats(stats);
}

void DrawerBench::setHostState(const QVariantList& displays, const QString& displayId,
                               const QString& driver) {
    // No displays and no display id together mean that there is no host state at all; `driver` is
    // then ignored. Either one alone still makes a state.
    if (displays.isEmpty() && displayId.isEmpty()) {
        parts_->state().setHostState(std::nullopt);
        return;
    }
    ControlHostState host;
    for (const auto& entry : displays) {
        const auto map = entry.toMap();
        DisplayInfo display;
        display.id = map.value("id").toString().toStdString();
        display.width = map.value("width").toLongLong();
        display.height = map.value("height").toLongLong();
        display.primary = map.value("primary").toBool();
        host.displays.push_back(display);
    }
    host.displayId = displayId.toStdString();
    // A driver word that does not parse counts as installed.
    host.audio.micDriver = fromWireString<AudioDriverStatus>(driver.toStdString())
                               .value_or(AudioDriverStatus::installed);
    parts_->state().setHostState(host);
}

void DrawerBench::setFileProgress(const QString& name, double transferred, double total) {
    FileTransferProgress progress;
    progress.tid = "tx-1";
    progress.fileName = name.toStdString();
    // QML numbers arrive as doubles; the casts drop any fraction of a byte.
    progress.bytesTransferred = static_cast<std::uint64_t>(transferred);
    progress.totalBytes = static_cast<std::uint64_t>(total);
    parts_->state().setActiveFileProgress(progress);
}

bool DrawerBench::hasFileProgress() const {
    return parts_->state().activeFileProgress().has_value();
}

void DrawerBench::setZoomAndPan(double zoom, double panX, double panY) {
    auto& state = parts_->state();
    state.setZoomScale(zoom);
    state.setPanX(panX);
    state.setPanY(panY);
}

double DrawerBench::zoomScale() const {
    return parts_->state().zoomScale();
}
double DrawerBench::panX() const {
    return parts_->state().panX();
}
double DrawerBench::panY() const {
    return parts_->state().panY();
}
bool DrawerBench::fillScreen() const {
    return parts_->state().fillScreen();
}
double DrawerBench::volume() const {
    return parts_->state().downlinkVolume();
}
bool DrawerBench::downlinkEnabled() const {
    return parts_->state().downlinkAudioEnabled();
}

// Tells three cases apart: an empty string when the key is not stored, else "true" or "false".
QString DrawerBench::setting(const QString& key) const {
    const auto value = parts_->fakes.settings.value(key.toStdString());
    if (!value) return {};
    return settingsBoolean(value) ? "true" : "false";
}

// reset() does not set this count back, so compare it with a value read earlier in the same test.
int DrawerBench::settingWrites() const {
    return parts_->fakes.settings.writeCount();
}

bool DrawerBench::coordinatorAutoSync() const {
    return parts_->fakes.core->transfers().clipboardCoordinator().isAutoSyncEnabled();
}

// The log is shared, so only lines starting with "c ", the name the controller was made with, are
// returned, without that prefix: "c clip x" becomes "clip x".
QStringList DrawerBench::calls() const {
    QStringList out;
    for (const auto& line : *parts_->fakes.log)
        if (line.rfind("c ", 0) == 0) out.push_back(QString::fromStdString(line.substr(2)));
    return out;
}

// Finds what the other side would receive for the latest clipboard offer. It searches the log for
// the offer's id, then has the coordinator answer a text request for that id.
QString DrawerBench::offeredClipboardText() const {
    const std::regex offerId("\"id\":\"([^\"]+)\"");
    // Backwards, so the newest offer wins. Once one with an id is found its answer is final: if it
    // holds no text the result is empty, and older offers are not tried.
    for (auto it = parts_->fakes.log->rbegin(); it != parts_->fakes.log->rend(); ++it) {
        std::smatch match;
        if (it->rfind("c clip ", 0) != 0 || !std::regex_search(*it, match, offerId)) continue;
        const auto answer = parts_->fakes.core->transfers().clipboardCoordinator().answerRequest(
            match[1].str(), ClipboardKind::text);
        const auto* data = answer.get<ClipChannelMessage::Kind::data>();
        return data && data->text ? QString::fromStdString(*data->text) : QString();
    }
    return {};
}

void DrawerBench::setActiveHostName(const QString& name) {
    // Keeps the same device id, so this is a rename of the active host, not a switch to another
    // one.
    parts_->state().setActiveHost(hostRecord("mac-1", name.toStdString(), 1));
}

}  // namespace kx::test
