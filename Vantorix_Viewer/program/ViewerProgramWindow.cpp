#include "Vantorix_Viewer/program/ViewerProgramWindow.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <stdexcept>
#include <string>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Host/ui/WindowSnapshots.hpp"
#include "Vantorix_Viewer/ui/QtSettingsModel.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"

namespace kx {
namespace {

constexpr const char* windowURL = "qrc:/Vantorix/Viewer/UI/ViewerWindow.qml";

std::string errorsOf(const QQmlComponent& component) {
    std::string reasons;
    for (const auto& error : component.errors()) reasons += "\n  " + error.toString().toStdString();
    return reasons;
}

}  // namespace

ViewerProgramWindow::ViewerProgramWindow(QQmlEngine& engine, ViewerCore& core, Executor& main,
                                         AppLanguageManager& languages, URLOpener* urlOpener,
                                         QObject* parent)
    : QObject(parent), engine_(engine), opener_(urlOpener ? *urlOpener : desktopOpener_) {
    ViewerUi::install(&engine);
    model_ = std::make_unique<ViewerAppModel>(core, main);
    model_->setURLOpener(&opener_);
    settings_ = std::make_unique<QtSettingsModel>(
        ViewerUi::settingsModelParts(core, languages, main, opener_), SettingsSubView::main);
    language_ = std::make_unique<QtAppLanguage>(languages, [this] {
        engine_.retranslate();
        model_->retranslate();
        applyLanguage();
    });
    for (auto signal : {&ViewerAppModel::lockChanged, &ViewerAppModel::noticeChanged,
                        &ViewerAppModel::hostsChanged, &ViewerAppModel::selectionChanged,
                        &ViewerAppModel::modalChanged, &ViewerAppModel::pairingChanged,
                        &ViewerAppModel::testChanged, &ViewerAppModel::sessionChanged,
                        &ViewerAppModel::renameChanged, &ViewerAppModel::signalingChanged})
        connect(model_.get(), signal, this, &ViewerProgramWindow::viewChanged);
    connect(model_.get(), &ViewerAppModel::windowClosed, this, &ViewerProgramWindow::closed);
    connect(language_.get(), &QtAppLanguage::languageChanged, this,
            &ViewerProgramWindow::viewChanged);
}

ViewerProgramWindow::~ViewerProgramWindow() {
    delete window_.data();
}

void ViewerProgramWindow::applyLanguage() {
    if (!window_) return;
    window_->setProperty("rightToLeft", language_->rightToLeft());
    window_->setProperty("locale", language_->locale());
}

void ViewerProgramWindow::showOrFront() {
    if (!window_) {
        QQmlComponent component(&engine_, QUrl(QString::fromLatin1(windowURL)),
                                QQmlComponent::PreferSynchronous);
        if (!component.isReady())
            throw std::runtime_error(std::string("cannot load ") + windowURL + ":" +
                                     errorsOf(component));
        QObject* made = component.createWithInitialProperties(
            {{"model", QVariant::fromValue<QObject*>(model_.get())},
             {"settingsModel", QVariant::fromValue<QObject*>(settings_.get())},
             {"rightToLeft", language_->rightToLeft()},
             {"locale", language_->locale()}});
        window_ = qobject_cast<QQuickWindow*>(made);
        if (!window_) {
            delete made;
            throw std::runtime_error("cannot make the viewer window:" + errorsOf(component));
        }
        if (QScreen* screen = window_->screen() ? window_->screen() : qGuiApp->primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window_->setPosition(area.x() + (area.width() - window_->width()) / 2,
                                 area.y() + (area.height() - window_->height()) / 2);
        }
        emit windowCreated(window_);
    }
    if (window_->windowStates() & Qt::WindowMinimized || !window_->isVisible())
        window_->showNormal();
    window_->raise();
    window_->requestActivate();
}

void ViewerProgramWindow::recordInto(WindowSnapshots& snapshots) {
    // A dialog's own state (the add-device mode) changes no field: the shown items tell.
    auto watch = [this, &snapshots](QQuickWindow* window) {
        snapshots.watch(
            window, "viewer",
            [this] {
                return WindowSnapshots::View{
                    shownView(), shownSignature() + '\n' + WindowSnapshots::shownItems(*window_)};
            },
            true);
    };
    if (window_) watch(window_);
    connect(this, &ViewerProgramWindow::windowCreated, &snapshots, watch);
    connect(this, &ViewerProgramWindow::viewChanged, &snapshots, &WindowSnapshots::schedule);
}

QString ViewerProgramWindow::shownView() const {
    if (model_->isAppLocked()) return "lock";
    if (model_->isShowingSession()) return "session";
    const QString modal = model_->activeModal();
    if (modal.isEmpty()) return "home";
    if (modal == "addDevice") return modal + "-" + model_->addDeviceStep();
    return modal;
}

QString ViewerProgramWindow::shownSignature() const {
    return QStringList{shownView(),
                       model_->sessionPhase(),
                       model_->sessionErrorText(),
                       model_->noticeBanner(),
                       model_->pendingSasCode(),
                       model_->pairingError(),
                       model_->selectedName(),
                       model_->connectLabel(),
                       QString::number(model_->hosts()->rowCount()),
                       model_->signalingConnected() ? "online" : "offline",
                       language_->locale()}
        .join('\n');
}

}  // namespace kx
