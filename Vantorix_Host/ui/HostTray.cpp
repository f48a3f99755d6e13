/*
 * Keeps the tray icon in step with the host state and opens the QML popover from it. State
 * observations redraw the icon and show errors, while a timer follows the coming and going of the
 * tray host and tells the presenter. The popup and its QML view are built on the first
 * showPopover() and reused; size, place and transparency are worked out again at each opening.
 */
#include "Vantorix_Host/ui/HostTray.hpp"

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "Vantorix_Host/presentation/MenuBarRules.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Host/ui/QtPresenter.hpp"
#include "Vantorix_Host/ui/TrayPopoverModel.hpp"

namespace kx {
namespace {

constexpr const char* popoverURL = "qrc:/Vantorix/Host/UI/MenuBarPopover.qml";
constexpr int trayHostPollMs = 2000;

QIcon trayIcon(HostStatusKind kind) {
    const std::string_view name = trayIconFor(kind);
    return QIcon(QStringLiteral(":/Vantorix/Host/UI/icons/tray/") +
                 QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                 QStringLiteral(".svg"));
}

// The popup's top-left: under the icon, centred on it, or at the pointer; inside the screen.
QPoint popupPosition(const QRect& iconGeometry, const QSize& size) {
    // An invalid rectangle means the tray reports no place for its icon; the pointer then stands
    // in, without the gap of 4.
    const QPoint anchor = iconGeometry.isValid()
                              ? QPoint(iconGeometry.center().x(), iconGeometry.bottom() + 4)
                              : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    // An anchor outside all the screens falls back to the primary one; with no screen at all the
    // position stays unclamped.
    if (!screen) screen = QGuiApplication::primaryScreen();
    QPoint at(anchor.x() - size.width() / 2, anchor.y());
    if (!screen) return at;
    const QRect area = screen->availableGeometry();
    // A tray at the bottom: above the icon.
    if (iconGeometry.isValid() && at.y() + size.height() > area.bottom())
        at.setY(iconGeometry.top() - 4 - size.height());
    // With a 288 wide popup, an icon centred at 1900 and an area from 0 to 1919, x starts at 1756
    // and is pulled back to 1631. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp does not allow, when the popup is larger than the area; the top left
    // corner then wins.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    return at;
}

}  // namespace

// Asks the X server who owns the compositing selection. Off X11, without a connection or when a
// reply fails the answer is false, so the popover falls back to its opaque look. Both requests
// wait for the server's reply.
bool compositingManagerRuns() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    const std::string name = "_NET_WM_CM_S0";
    // The 1 means "only if it exists": an atom nobody has created comes back as XCB_ATOM_NONE, and
    // then nobody can own the selection either.
    auto cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // XCB replies are allocated with malloc and belong to the caller, so the value is copied out
    // before the free.
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

HostTray::HostTray(HostAppState& state, TrayPopoverModel& model, QtAppLanguage& language,
                   QQmlEngine& engine, QtPresenter& presenter, QObject* parent)
    : QObject(parent),
      state_(state),
      model_(model),
      language_(language),
      engine_(engine),
      presenter_(presenter) {
    icon_.setToolTip(QStringLiteral("Vantorix"));
    updateIcon();
    // The callback captures this, so the token must be given back in the destructor.
    token_ = state_.observations().observe([this](HostAppProperty property) {
        updateIcon();
        // A failed export is also told where the owner looks: the tray.
        if (property == HostAppProperty::operationError && state_.operationError() &&
            icon_.isVisible()) {
            icon_.showMessage(QStringLiteral("Vantorix"),
                              QString::fromStdString(*state_.operationError()),
                              QSystemTrayIcon::Warning);
        }
    });
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Both the plain click and the context click open the popover; other reasons, such
                // as a double or middle click, do nothing here.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    showPopover();
            });
    connect(&poll_, &QTimer::timeout, this, [this] { pollTrayHost(); });
    poll_.start(trayHostPollMs);
    // The first check runs now instead of after 2 s. Nobody can be connected to shownChanged yet,
    // so a listener added later has to read shown() for the starting value.
    pollTrayHost();
}

HostTray::~HostTray() {
    state_.observations().remove(token_);
}

QWidget* HostTray::popover() const {
    return popup_.get();
}

void HostTray::updateIcon() {
    const HostStatusKind kind = state_.statusKind();
    // The state announces many properties that leave the status alone, so the icon is loaded again
    // only when the kind differs. iconSet_ lets the first call through even if the kind equals the
    // initial shownKind_.
    if (iconSet_ && kind == shownKind_) return;
    shownKind_ = kind;
    iconSet_ = true;
    icon_.setIcon(trayIcon(kind));
}

void HostTray::pollTrayHost() {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    // The icon's own visibility serves as the remembered state, so the presenter and the signal
    // hear about changes only, not about each 2 s tick.
    if (available == icon_.isVisible()) return;
    icon_.setVisible(available);
    presenter_.setTrayItemShown(available);
    emit shownChanged(available);
}

void HostTray::showPopover() {
    if (!popup_) {
        popup_ = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        popup_->setObjectName(QStringLiteral("trayPopover"));
        auto* layout = new QVBoxLayout(popup_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new QQuickWidget(&engine_, popup_.get());
        view_->setResizeMode(QQuickWidget::SizeViewToRootObject);
        const QUrl url(QString::fromLatin1(popoverURL));
        // The component is a child of the view and the view a child of the popup, so deleting the
        // popup frees them all.
        auto* component = new QQmlComponent(&engine_, url, QQmlComponent::PreferSynchronous, view_);
        // The initial properties are set before the bindings are first evaluated, so the QML never
        // sees a null model or language.
        QObject* root = component->createWithInitialProperties(
            {{"model", QVariant::fromValue<QObject*>(&model_)},
             {"language", QVariant::fromValue<QObject*>(&language_)}});
        if (!root) {
            for (const auto& error : component->errors())
                qWarning("tray popover: %s", qPrintable(error.toString()));
        }
        view_->setContent(url, component, root);
        layout->addWidget(view_);
        // The popup follows the content's height.
        if (auto* root = view_->rootObject()) {
            // With the popup as context object the connection ends when the popup is destroyed.
            // The width stays at 288; only the height follows.
            connect(root, &QQuickItem::heightChanged, popup_.get(), [this] {
                if (popup_ && view_->rootObject())
                    popup_->resize(288, static_cast<int>(view_->rootObject()->height()));
            });
        }
    }
    // Rounded corners only where a compositing manager shows what lies behind them.
    const bool composited = compositingManagerRuns();
    model_.setOpaqueBackdrop(!composited);
    popup_->setAttribute(Qt::WA_TranslucentBackground, composited);
    // A QQuickWidget needs both this attribute and a transparent clear colour to let the desktop
    // show through.
    view_->setAttribute(Qt::WA_AlwaysStackOnTop, composited);
    view_->setClearColor(composited ? QColor(Qt::transparent) : QColor(14, 20, 29));
    // If the QML could not be loaded there is no root object, and 400 serves as the height.
    const int height = view_->rootObject() ? static_cast<int>(view_->rootObject()->height()) : 400;
    popup_->resize(288, height);
    // The position depends on the size, so the resize has to come first.
    popup_->move(popupPosition(icon_.geometry(), popup_->size()));
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
}

}  // namespace kx
