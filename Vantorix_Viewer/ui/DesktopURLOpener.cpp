#include "Vantorix_Viewer/ui/DesktopURLOpener.hpp"

#include <QProcess>
#include <QString>
#include <QUrl>

namespace kx {

bool DesktopURLOpener::open(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || (address.scheme() != "https" && address.scheme() != "http"))
        return false;
    return QProcess::startDetached("xdg-open", {address.toString(QUrl::FullyEncoded)});
}

}  // namespace kx
