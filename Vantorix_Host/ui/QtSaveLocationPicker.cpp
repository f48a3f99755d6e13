/*
 * Asks for a save path with a non-blocking dialog and suspends the calling coroutine until it is
 * answered. Choosing a file resumes it with the path, and rejecting the dialog resumes it with
 * none.
 */
#include "Vantorix_Host/ui/QtSaveLocationPicker.hpp"

#include <QDir>
#include <QFileDialog>
#include <memory>

#include "runtime/OneShot.hpp"

namespace kx {

Task<std::optional<std::filesystem::path>> QtSaveLocationPicker::chooseSaveLocation(
    std::string title, std::string proposedName) {
    // Shared, since the coroutine and both handlers hold it; the dialog deletes itself on closing.
    auto answer = std::make_shared<OneShot<std::optional<std::filesystem::path>>>();
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(QString::fromStdString(proposedName));
    QObject::connect(dialog, &QFileDialog::fileSelected, [answer](const QString& file) {
        answer->resume(std::filesystem::path(file.toStdString()));
    });
    QObject::connect(dialog, &QFileDialog::rejected, [answer] { answer->resume(std::nullopt); });
    dialog->open();
    co_return co_await answer->wait();
}

}  // namespace kx
