#include "Vantorix_Viewer/ui/QtDrawerModel.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "Vantorix_Viewer/core/presentation/DrawerModel.hpp"
#include "Vantorix_Viewer/core/presentation/PanelTexts.hpp"

namespace kx {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QColor qcolor(HostColor c) {
    return QColor(c.red, c.green, c.blue, int(c.opacity * 255 + 0.5));
}

QVariantMap tile(const QuickTile& t) {
    return {{"symbol", qs(t.symbol)},
            {"title", qs(t.title)},
            {"active", t.active},
            {"disabled", t.disabled}};
}

constexpr std::array<std::pair<std::string_view, DrawerPanel>, 8> panels{{
    {"home", DrawerPanel::home},
    {"display", DrawerPanel::display},
    {"input", DrawerPanel::input},
    {"audio", DrawerPanel::audio},
    {"clipboard", DrawerPanel::clipboard},
    {"files", DrawerPanel::files},
    {"details", DrawerPanel::details},
    {"keyboard", DrawerPanel::keyboard},
}};

// The session screen's changes, applied by the screen in the order of the keys' meaning.
QVariantMap closeAndOpen(const char* modal) {
    return {{"activePanel", QString()}, {"activeModal", QString(modal)}};
}

// The properties any drawer piece reads.
bool shown(ViewerAppProperty property) {
    using P = ViewerAppProperty;
    switch (property) {
        case P::latestStats:
        case P::currentRttMs:
        case P::isNetworkDegraded:
        case P::isAutoReconnecting:
        case P::sessionPhase:
        case P::activeHost:
        case P::isMicEnabled:
        case P::downlinkAudioEnabled:
        case P::downlinkVolume:
        case P::fillScreen:
        case P::activeGrants:
        case P::localViewOnlyOverride:
        case P::videoQuality:
        case P::targetMaxFps:
        case P::inputMode:
        case P::cursorStyle:
        case P::savedUnlockHostIds:
        case P::clipboardAutoSync:
        case P::lastClipboardNote:
        case P::activeFileProgress:
        case P::hostState:
        case P::zoomScale:
        case P::remoteVideoSize:
            return true;
        default:
            return false;
    }
}

}  // namespace

QtDrawerModel::QtDrawerModel(ViewerCore& core, Executor& main, QObject* parent)
    : QObject(parent), core_(core), state_(core.state()), main_(main) {
    observation_ =
        state_.observations().observe([this](ViewerAppProperty property) { observed(property); });
}

QtDrawerModel::~QtDrawerModel() {
    state_.observations().remove(observation_);
}

void QtDrawerModel::observed(ViewerAppProperty property) {
    if (shown(property)) notify();
}

void QtDrawerModel::notify() {
    ++revision_;
    emit changed();
}

QVariantMap QtDrawerModel::titles() const {
    QVariantMap out;
    for (const auto& [key, value] : panels)
        out.insert(QString::fromUtf8(key.data(), qsizetype(key.size())),
                   qs(DrawerModel::panelTitle(value, state_)));
    return out;
}

QVariantMap QtDrawerModel::handleDots() const {
    const auto level = viewerNetworkQuality(state_);
    auto map = [level](bool compact) {
        const HandleDot dot = DrawerModel::handleDot(compact, level);
        return QVariantMap{{"diameter", dot.diameter},
                           {"offsetX", dot.offsetX},
                           {"offsetY", dot.offsetY},
                           {"color", qcolor(dot.color)}};
    };
    return {{"compact", map(true)}, {"regular", map(false)}};
}

QString QtDrawerModel::qualityLabel() const {
    return qs(label(viewerNetworkQuality(state_)));
}

QColor QtDrawerModel::qualityColor() const {
    return qcolor(color(viewerNetworkQuality(state_)));
}

QVariantMap QtDrawerModel::soundTile() const {
    return tile(DrawerModel::from(state_).sound);
}

QVariantMap QtDrawerModel::microphoneTile() const {
    return tile(DrawerModel::from(state_).microphone);
}

QVariantMap QtDrawerModel::keyboardTile() const {
    return tile(DrawerModel::from(state_).keyboard);
}

QVariantMap QtDrawerModel::fillTile() const {
    return tile(DrawerModel::from(state_).fill);
}

QString QtDrawerModel::displayValue() const {
    return qs(DrawerModel::qualityName(state_.videoQuality()));
}

QString QtDrawerModel::inputSummary() const {
    return qs(DrawerModel::inputSummary(state_));
}

bool QtDrawerModel::clipboardDisabled() const {
    return DrawerModel::from(state_).clipboardDisabled;
}

bool QtDrawerModel::filesDisabled() const {
    return DrawerModel::from(state_).filesDisabled;
}

QString QtDrawerModel::quickUnlockIcon() const {
    return qs(DrawerModel::from(state_).quickUnlockIcon);
}

QString QtDrawerModel::quickUnlockValue() const {
    return qs(DrawerModel::from(state_).quickUnlockValue);
}

bool QtDrawerModel::quickUnlockDisabled() const {
    return DrawerModel::from(state_).quickUnlockDisabled;
}

QString QtDrawerModel::lastClipboardNote() const {
    return qs(state_.lastClipboardNote().value_or(""));
}

QString QtDrawerModel::fileName() const {
    const auto& p = state_.activeFileProgress();
    return p ? qs(PanelTexts::displayFileName(p->fileName)) : QString();
}

QString QtDrawerModel::fileProgressLine() const {
    const auto& p = state_.activeFileProgress();
    return p ? qs(PanelTexts::fileProgressLine(p->bytesTransferred, p->totalBytes)) : QString();
}

double QtDrawerModel::fileBarFill(double barWidth) const {
    const auto& p = state_.activeFileProgress();
    return p ? PanelTexts::fileBarFill(p->bytesTransferred, p->totalBytes, barWidth) : 0.0;
}

QString QtDrawerModel::videoQuality() const {
    return QString::fromUtf8(wireString(state_.videoQuality()).data());
}

QVariantList QtDrawerModel::displayRows() const {
    QVariantList rows;
    for (const auto& row : PanelTexts::displayRows(state_))
        rows.push_back(
            QVariantMap{{"id", qs(row.id)}, {"label", qs(row.label)}, {"checked", row.checked}});
    return rows;
}

QString QtDrawerModel::zoomHeading() const {
    return qs(PanelTexts::zoomHeading(state_.zoomScale()));
}

bool QtDrawerModel::viewOnlySwitchDisabled() const {
    return PanelTexts::viewOnlySwitchDisabled(state_);
}

QString QtDrawerModel::inputNote() const {
    return qs(PanelTexts::inputNote(state_));
}

QString QtDrawerModel::volumeHeading() const {
    return qs(PanelTexts::volumeHeading(state_.downlinkVolume()));
}

bool QtDrawerModel::microphoneSwitchDisabled() const {
    return PanelTexts::microphoneSwitchDisabled(state_);
}

QString QtDrawerModel::microphoneNote() const {
    return qs(PanelTexts::microphoneNote(state_));
}

QVariantList QtDrawerModel::detailRows() const {
    QVariantList rows;
    for (const auto& row : PanelTexts::detailRows(state_))
        rows.push_back(QVariantMap{{"label", qs(row.label)},
                                   {"value", qs(row.value)},
                                   {"dot", row.dot ? QVariant(qcolor(*row.dot)) : QVariant()}});
    return rows;
}

bool QtDrawerModel::clipboardSendEnabled(const QString& draft) const {
    // A draft of spaces is text too.
    return !draft.isEmpty();
}

bool QtDrawerModel::keyboardSendEnabled(const QString& draft) const {
    return !draft.isEmpty() && state_.canSendInput();
}

void QtDrawerModel::pressSoundTile() {
    core_.media().setDownlinkAudio(!state_.downlinkAudioEnabled());
}

QVariantMap QtDrawerModel::pressMicrophoneTile() {
    if (DrawerModel::from(state_).microphone.disabled) return {};
    // On it goes only through the confirmation; off it goes at once, the drawer staying open.
    if (!state_.isMicEnabled()) return closeAndOpen("enableMic");
    turnMicrophoneOff();
    return {};
}

QVariantMap QtDrawerModel::pressFillTile() {
    // The tile names the mode a tap switches to; the drawer closes so the picture shows at once.
    core_.media().setFillScreen(!state_.fillScreen());
    core_.input().resetZoom();
    return {{"activePanel", QString()}};
}

QVariantMap QtDrawerModel::pressQuickUnlock() const {
    if (DrawerModel::from(state_).quickUnlockDisabled) return {};
    return closeAndOpen("quickUnlock");
}

QVariantMap QtDrawerModel::pressDisconnect() const {
    return closeAndOpen("disconnect");
}

void QtDrawerModel::turnMicrophoneOff() {
    spawnCatching(main_, core_.media().setMicEnabled(false), "drawer microphone off");
}

QVariantMap QtDrawerModel::sendClipboardDraft(const QString& draft) {
    if (!clipboardSendEnabled(draft)) return {};
    // The draft is emptied at the tap, whatever the send's outcome; the text goes unchanged.
    spawnCatching(main_, core_.transfers().sendClipboardText(draft.toStdString()),
                  "drawer clipboard send");
    return {{"manualClipboardDraft", QString()}};
}

void QtDrawerModel::sendLocalClipboard() {
    spawnCatching(main_, core_.transfers().sendLocalClipboard(), "drawer local clipboard");
}

void QtDrawerModel::pullHostClipboard() {
    spawnCatching(main_, core_.transfers().pullHostClipboard(), "drawer clipboard pull");
}

void QtDrawerModel::setClipboardAutoSync(bool on) {
    // Every toggle is stored and handed on, even an unchanged value.
    state_.setClipboardAutoSync(on);
    notify();
}

void QtDrawerModel::cancelFileTransfer() {
    core_.transfers().cancelFileTransfer();
}

void QtDrawerModel::chooseAspect(bool fill) {
    // Also when the mode is already the chosen one: the zoom goes back to 1 either way.
    core_.media().setFillScreen(fill);
    core_.input().resetZoom();
}

void QtDrawerModel::chooseQuality(const QString& mode) {
    const auto quality = fromWireString<VideoQualityMode>(mode.toStdString());
    if (!quality) return;
    // The checked row sends again too.
    core_.media().setVideoPreferences(*quality, state_.targetMaxFps());
}

void QtDrawerModel::chooseFrameRate(int maxFps) {
    core_.media().setVideoPreferences(state_.videoQuality(), maxFps);
}

void QtDrawerModel::chooseDisplay(const QString& displayId) {
    // The check mark moves with the host's next state, not here.
    core_.media().selectDisplay(displayId.toStdString());
}

void QtDrawerModel::setZoom(double zoom) {
    // The picture transform clamps the pan with every zoom change.
    state_.setZoomScale(std::clamp(zoom, 1.0, 4.0));
}

void QtDrawerModel::resetZoom() {
    core_.input().resetZoom();
}

void QtDrawerModel::setViewOnly(bool on) {
    if (viewOnlySwitchDisabled()) return;
    // On also turns the microphone off and releases held input.
    core_.localInput().setLocalViewOnlyOverride(on);
}

void QtDrawerModel::setPlayback(bool on) {
    core_.media().setDownlinkAudio(on);
}

void QtDrawerModel::setVolume(double volume) {
    if (!state_.downlinkAudioEnabled()) return;
    // Local only: the host hears of the volume through nothing but a flag change.
    core_.media().setDownlinkAudio(state_.downlinkAudioEnabled(), std::clamp(volume, 0.0, 1.0));
}

QVariantMap QtDrawerModel::setMicrophoneSwitch(bool on) {
    if (microphoneSwitchDisabled()) return {};
    if (on) return closeAndOpen("enableMic");
    turnMicrophoneOff();
    return {};
}

QVariantMap QtDrawerModel::sendKeyboardDraft(const QString& draft) {
    if (!keyboardSendEnabled(draft)) return {};
    // Exactly as typed, line breaks kept, in one message.
    core_.input().sendKeyboardText(draft.toStdString());
    return {{"keyboardTextDraft", QString()}, {"activePanel", QString()}};
}

}  // namespace kx
