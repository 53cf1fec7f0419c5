// qvvolumes: the volume libraries as the application opens them, from the command line.
//
//   qvvolumes [--seconds N]   for N seconds (default 0: the start only), one line per change:
//                             "+ TITLE<TAB>TYPE<TAB>MOUNT" per library opened (type 1 local,
//                             2 network), "- TITLE" per library closed, and
//                             "skip MOUNT installer" per installer image left out.
//
// The start-up volume's library searches "video-folders"; its files are not listed here.

#include "app/QVVolumeLibraries.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLocalFilesSource.h"
#include "platform/foundation/ProcessSetup.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString mountOf(const QVLibraryPtr& library) {
    const auto files = std::dynamic_pointer_cast<QVFilesLibrary>(library);
    const auto source = files ? std::dynamic_pointer_cast<QVLocalFilesSource>(files->source()) : nullptr;
    return source ? source->searchScopes().join(u',') : QString();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::prepareProcess();
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    double seconds = 0;
    if (arguments.size() == 2 && arguments[0] == u"--seconds"_s) {
        bool ok = false;
        seconds = arguments[1].toDouble(&ok);
        if (!ok || seconds < 0) {
            std::fprintf(stderr, "qvvolumes: --seconds needs a number of seconds\n");
            return 2;
        }
    } else if (!arguments.isEmpty()) {
        std::fprintf(stderr, "usage: qvvolumes [--seconds N]\n");
        return 2;
    }

    auto registry = QVLibrariesRegistry::create({});
    QVVolumeLibraries::Options options;
    options.installerSkipped = [](const QString& mount) { print(u"skip %1 installer"_s.arg(mount)); };
    QVVolumeLibraries volumes(registry, std::move(options));
    QList<QVLibraryPtr> shown;
    registry->setLibrariesChangedHandler([&] {
        const QList<QVLibraryPtr> now = registry->libraries();
        for (const QVLibraryPtr& library : shown)
            if (!now.contains(library))
                print(u"- "_s + library->libraryTitle());
        for (const QVLibraryPtr& library : now)
            if (!shown.contains(library))
                print(u"+ %1\t%2\t%3"_s.arg(library->libraryTitle())
                          .arg(library->libraryType())
                          .arg(library == volumes.localFilesLibrary() ? u"/"_s : mountOf(library)));
        shown = now;
    });
    volumes.initializeLibraries();
    QTimer::singleShot(std::chrono::milliseconds(static_cast<qint64>(seconds * 1000)), &app, &QCoreApplication::quit);
    return QApplication::exec();
}
