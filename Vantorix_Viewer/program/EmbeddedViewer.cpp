/*
 * Creates the viewer on the first open() and from then on just shows it again. A new viewer gets
 * callbacks that read the host's state whenever they are called, and an observer on the host tells
 * the window's model when to read them again. The host state is held by plain pointer and must
 * outlive this object. Until a viewer exists, window() is null and shutDown() has nothing to end.
 */
#include "Vantorix_Viewer/program/EmbeddedViewer.hpp"

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Viewer/core/presentation/HomeScreenRules.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

namespace kx {

EmbeddedViewer::EmbeddedViewer(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

EmbeddedViewer::~EmbeddedViewer() {
    // The observer captures `this`, so it is removed before anything here is destroyed. The flag
    // is needed because the token's initial 0 does not tell whether one was registered.
    if (observing_) parts_.host->observations().remove(hostToken_);
    viewer_.reset();
}

QQuickWindow* EmbeddedViewer::window() const {
    return viewer_ ? viewer_->window().window() : nullptr;
}

void EmbeddedViewer::open() {
    if (!viewer_) {
        auto made = ViewerProgram::create(parts_.options, *parts_.engine, *parts_.main,
                                          *parts_.settings, *parts_.languages);
        // viewer_ stays null on this path, so the next open() tries again and succeeds once the
        // other viewer has gone.
        if (!made.program) {
            const bool asked = ViewerProgram::askHolderToComeForward();
            if (parts_.say)
                parts_.say(asked ? "viewer: another viewer of this user runs: asked it to come to "
                                   "the front"
                                 : "viewer: another viewer of this user runs");
            return;
        }
        viewer_ = std::move(made.program);
        if (parts_.say)
            viewer_->sayChanges(
                [say = parts_.say](const std::string& line) { say("viewer " + line); });
        if (snapshots_) viewer_->window().recordInto(*snapshots_);
        HostAppState& host = *parts_.host;
        viewer_->window().model().setHostSide(ViewerAppModel::HostSide{
            [&host] { return title(host.statusKind()); },
            [&host] { return hostSideStatusColor(host.statusKind()); },
            [&host, open = parts_.openMainWindow] {
                const auto choice =
                    hostWindowChoice(host.screenPermission(), !host.pairedViewers().empty(),
                                     host.hasCompletedOnboarding());
                open(choice.page, choice.wizard);
            }});
        // Reached once, since viewer_ is set just above and not cleared before the destructor; a
        // second call would lose the first token.
        observeHost();
    }
    viewer_->showOrFront();
}

void EmbeddedViewer::observeHost() {
    hostToken_ = parts_.host->observations().observe([this](HostAppProperty property) {
        // Other host properties are ignored, so a change to one of them does not make the window
        // read the host's status again.
        switch (property) {
            case HostAppProperty::activeSession:
            case HostAppProperty::isPaused:
            case HostAppProperty::screenPermission:
            case HostAppProperty::signalingConnected:
            case HostAppProperty::accessibilityGranted:
                if (viewer_) emit viewer_->window().model().hostSideChanged();
                break;
            default:
                break;
        }
    });
    observing_ = true;
}

void EmbeddedViewer::shutDown(std::function<void()> done) {
    // With no viewer made, `done` runs at once, inside this call.
    if (!viewer_) {
        if (done) done();
        return;
    }
    viewer_->shutDown(false, std::move(done));
}

}  // namespace kx
