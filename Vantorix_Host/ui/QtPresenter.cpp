/*
 * Makes two QML windows from components compiled once in attach(), and decides when each is shown,
 * raised, hidden or deleted. Until attach() has stored the state, the opening calls return without
 * doing anything. The main window is kept and reused, while the approval window is rebuilt for
 * each request. Page and wizard mode travel through the shared host state rather than as window
 * properties. Both windows are held by QPointer, so one deleted elsewhere reads as null here.
 */
#include "Vantorix_Host/ui/QtPresenter.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <stdexcept>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/presentation/MainWindowRules.hpp"
#include "Vantorix_Host/ui/MainWindowDrafts.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"

namespace kx {
namespace {

// The module's files lie under its URI in the resources.
constexpr const char* mainWindowURL = "qrc:/Vantorix/Host/UI/MainWindow.qml";
constexpr const char* approvalWindowURL = "qrc:/Vantorix/Host/UI/ApprovalWindow.qml";

// Compiles up front, so that a QML mistake surfaces as an exception in attach() and not at the
// first opening of a window.
std::unique_ptr<QQmlComponent> load(QQmlEngine& engine, const char* url) {
    auto component = std::make_unique<QQmlComponent>(&engine, QUrl(QString::fromLatin1(url)),
                                                     QQmlComponent::PreferSynchronous);
    if (!component->isReady()) {
        // A broken component only says "not ready": the reasons are in its errors.
        std::string reasons;
        for (const auto& error : component->errors())
            reasons += "\n  " + error.toString().toStdString();
        throw std::runtime_error(std::string("cannot load ") + url + ":" + reasons);
    }
    return component;
}

}  // namespace

QtPresenter::QtPresenter(QObject* parent) : QObject(parent) {}

QtPresenter::~QtPresenter() {
    destroyWindows();
}

// Deleting a window clears its QPointer, and deleting null does nothing, so the destructor can run
// this again after an earlier explicit call.
void QtPresenter::destroyWindows() {
    delete approval_.data();
    delete main_.data();
}

void QtPresenter::attach(QQmlEngine& engine, HostAppState& state, QtHostState& host,
                         MainWindowDrafts& drafts, QtAppLanguage& language) {
    engine_ = &engine;
    state_ = &state;
    host_ = &host;
    drafts_ = &drafts;
    language_ = &language;
    mainComponent_ = load(engine, mainWindowURL);
    approvalComponent_ = load(engine, approvalWindowURL);
    // The callback holds a bare `this`: the presenter must be alive whenever the host state calls
    // it.
    host.setCloseWindow([this] { closeWindow(); });
}

// Initial properties are set before the object's creation completes, so bindings find host, drafts
// and the rest from their first evaluation. Ownership of the window passes to the caller.
QQuickWindow* QtPresenter::create(QQmlComponent& component, const QString& name,
                                  const QVariantMap& properties) {
    QObject* made = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        // The root may exist and still not be a QQuickWindow; it is then dropped here. When
        // creation failed outright, `made` is null and the delete does nothing.
        delete made;
        std::string reasons;
        for (const auto& error : component.errors())
            reasons += "\n  " + error.toString().toStdString();
        throw std::runtime_error("cannot make the " + name.toStdString() + " window:" + reasons);
    }
    // Emitted before the caller stores the result: a directly connected slot must use the window
    // it is given, as mainWindow() or approvalWindow() does not return it yet.
    emit windowCreated(window, name);
    return window;
}

void QtPresenter::front(QQuickWindow& window) {
    // A visible maximised window skips showNormal(), which would shrink it.
    if (window.windowStates() & Qt::WindowMinimized || !window.isVisible()) window.showNormal();
    window.raise();
    window.requestActivate();
}

void QtPresenter::openMainWindow(HostWindowPage page, bool wizard) {
    if (!state_) return;
    // The view is first shown with the requested page already set.
    state_->setCurrentWindowPage(page);
    state_->setIsWizardMode(wizard);
    // Both flags are read before create() and front() change what they describe; asked afterwards,
    // the window would exist and count as shown.
    const bool first = !main_;
    const bool wasShown =
        main_ && main_->isVisible() && !(main_->windowStates() & Qt::WindowMinimized);
    if (first)
        main_ = create(*mainComponent_, "main",
                       {{"host", QVariant::fromValue<QObject*>(host_)},
                        {"drafts", QVariant::fromValue<QObject*>(drafts_)},
                        {"language", QVariant::fromValue<QObject*>(language_)},
                        {"presenter", QVariant::fromValue<QObject*>(this)},
                        {"pages", QVariant::fromValue<QObject*>(pages_.data())}});
    front(*main_);
    if (first) drafts_->windowShown();
    // The settings page's copies are filled again each time the window comes into view.
    if (!wasShown && pages_) QMetaObject::invokeMethod(pages_.data(), "syncSettingsFields");
}

void QtPresenter::setControllerWindow(ControllerWindow controller) {
    controller_ = std::move(controller);
    emit controllerWindowAvailableChanged();
}

void QtPresenter::openControllerWindow() {
    if (!state_) return;
    // A given `open` takes precedence over onboarding: the fallback pages below are reached only
    // without it.
    if (controller_.open) {
        controller_.open();
        return;
    }
    if (state_->hasCompletedOnboarding())
        openMainWindow(HostWindowPage::devices, false);
    else
        openMainWindow(HostWindowPage::permissions, true);
}

void QtPresenter::showApprovalPanel() {
    if (!state_) return;
    // Clears approval_ first, so a second request replaces the panel instead of leaving two on the
    // screen.
    closeApprovalPanel();
    approval_ = create(*approvalComponent_, "approval",
                       {{"host", QVariant::fromValue<QObject*>(host_)},
                        {"language", QVariant::fromValue<QObject*>(language_)}});
    if (QScreen* screen = approval_->screen() ? approval_->screen() : qGuiApp->primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The area's origin is added because a screen need not start at 0. With an area at x 1920,
        // 1600 wide, and a panel 400 wide, x becomes 1920 + (1600 - 400) / 2 = 2520.
        approval_->setPosition(area.x() + (area.width() - approval_->width()) / 2,
                               area.y() + (area.height() - approval_->height()) / 2);
    }
    front(*approval_);
    approval_->alert(0);  // urgent until the owner looks at it
}

void QtPresenter::closeApprovalPanel() {
    if (!approval_) return;
    QQuickWindow* window = approval_;
    // Forgotten before close(), so that a handler which calls back into this method finds no panel
    // and returns.
    approval_ = nullptr;
    window->close();
    // Deferred to the event loop, since this call may come from a handler of the window itself,
    // which must finish first.
    window->deleteLater();
}

void QtPresenter::bringToFront() {
    if (!state_) return;
    // The first window already in view wins, the controller's before the main one. With neither in
    // view, a hidden or minimised window is not simply restored: it goes through the opening
    // methods, which choose the page anew.
    QQuickWindow* controller = controller_.window ? controller_.window() : nullptr;
    if (controller && controller->isVisible() &&
        !(controller->windowStates() & Qt::WindowMinimized)) {
        front(*controller);
    } else if (main_ && main_->isVisible() && !(main_->windowStates() & Qt::WindowMinimized)) {
        front(*main_);
    } else if (state_->hasCompletedOnboarding()) {
        openControllerWindow();
    } else {
        openMainWindow(HostWindowPage::permissions, true);
    }
}

void QtPresenter::setTrayItemShown(bool shown) {
    if (trayItemShown_ == shown) return;
    trayItemShown_ = shown;
    emit trayItemShownChanged();
}

void QtPresenter::closeWindow() {
    if (!main_) return;
    // In both cases the window object survives, so main_ stays set and the next openMainWindow()
    // reuses it.
    switch (mainWindowClose(trayItemShown_)) {
        case MainWindowClose::hide:
            main_->hide();
            break;
        case MainWindowClose::minimise:
            main_->showMinimized();
            break;
    }
}

}  // namespace kx
