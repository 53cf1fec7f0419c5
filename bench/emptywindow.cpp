// The least Qt program that maps a window: bench/startup.sh's peer for the time from exec
// to a window on the screen.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quenvo"));
    window.resize(1024, 640);
    window.show();
    return QApplication::exec();
}
