#pragma once
// The frame of the viewer's picture programs (`<program> <folder>`): the offscreen platform
// unless another is set, the folder from the only argument, the interface texts installed, and
// a wait that lets animations, image loads and layout settle.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "Vantorix_Host/ui/L10nTranslator.hpp"

namespace kx::test {

// Before the application is made.
inline void preferOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The folder to write into, made if missing, with the translator installed; none after the
// usage or the error is printed (exit status in `status`).
inline std::optional<QDir> shotFolder(int argc, char** argv, const char* program, int& status) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", program);
        status = 2;
        return std::nullopt;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        status = 1;
        return std::nullopt;
    }
    QCoreApplication::installTranslator(new L10nTranslator(QCoreApplication::instance()));
    return folder;
}

inline void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace kx::test
