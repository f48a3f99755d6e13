// kx-grab-screen FILE.png: saves the whole X screen of $DISPLAY as a PNG (test runs look at
// the tray, which no window snapshot shows). Windows drawn through GL read as black here; their
// own snapshots show them. Exits 1 when it cannot.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kx-grab-screen FILE.png\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kx-grab-screen: cannot grab the screen\n");
        return 1;
    }
    return 0;
}
