// qvfiles: the libraries' file operations from the command line, headless.
//
//   qvfiles hash PATH|URL                 the movie hash (16 hex digits), a tab, the size
//   qvfiles read PATH|URL OFFSET LENGTH   the bytes of that range, to standard output
//   qvfiles scan DIR... [--watch SECONDS] the video files under the folders: per change
//                                         "+\tSIZE\tPATH", "-\tPATH" and "=\tADDED\tREMOVED";
//                                         stderr: "gathered N files in T ms"
//
// Errors go to standard error with exit status 1.

#include "libraries/QVFile.h"
#include "libraries/QVLibrariesServices.h"
#include "libraries/QVLocalFilesSource.h"
#include "platform/foundation/FileURL.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

int usage() {
    std::fprintf(stderr, "usage: qvfiles hash PATH|URL\n"
                         "       qvfiles read PATH|URL OFFSET LENGTH\n"
                         "       qvfiles scan DIR... [--watch SECONDS]\n");
    return 2;
}

// A path argument stays bytes: a name that is not UTF-8 still names its file.
QUrl urlOf(const QByteArray& argument) {
    if (argument.contains("://"))
        return QUrl(QString::fromLocal8Bit(argument));
    if (argument.startsWith('/'))
        return platform::FileURL::withPath(argument);
    return platform::FileURL::withPath(QFile::encodeName(QDir::currentPath()) + '/' + argument);
}

int fail(const std::optional<platform::Error>& error) {
    std::fprintf(stderr, "qvfiles: %s\n",
                 error ? error->localizedDescription().toLocal8Bit().constData() : "failed");
    return 1;
}

// Completions may run before the event loop starts (a missing file fails at once), so
// the exit is queued: an exit() made outside the loop would be lost and the loop run
// for ever.
int hash(const QByteArray& argument) {
    int status = 1;
    QVFile::movieHashWithURL(urlOf(argument), [&status](quint64 hash, qint64 size,
                                                        const std::optional<platform::Error>& error) {
        QMetaObject::invokeMethod(
            qApp,
            [&status, hash, size, error] {
                if (error) {
                    status = fail(error);
                } else {
                    std::printf("%016llx\t%lld\n", static_cast<unsigned long long>(hash),
                                static_cast<long long>(size));
                    status = 0;
                }
                QCoreApplication::exit(status);
            },
            Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    return status;
}

int read(const QByteArray& argument, const QString& offsetText, const QString& lengthText) {
    bool offsetOK = false, lengthOK = false;
    const qint64 offset = offsetText.toLongLong(&offsetOK);
    const qint64 length = lengthText.toLongLong(&lengthOK);
    if (!offsetOK || !lengthOK || length < 0)
        return usage();
    int status = 1;
    QVFile::readDataWithItem(urlOf(argument), length, offset,
                             [&status](const std::optional<QByteArray>& data,
                                       const std::optional<platform::Error>& error) {
                                 QMetaObject::invokeMethod(
                                     qApp,
                                     [&status, data, error] {
                                         if (error || !data) {
                                             status = fail(error);
                                         } else {
                                             std::fwrite(data->constData(), 1, size_t(data->size()), stdout);
                                             status = 0;
                                         }
                                         QCoreApplication::exit(status);
                                     },
                                     Qt::QueuedConnection);
                             });
    QCoreApplication::exec();
    return status;
}

void printChange(const platform::Notification& notification) {
    const auto added = notification.userInfo.value(QString(QVFilesSourceAddedFilesKey)).value<QVFilesSourceProtocol::FileList>();
    const auto removed = notification.userInfo.value(QString(QVFilesSourceRemovedFilesKey)).value<QVFilesSourceProtocol::FileList>();
    QByteArray out;
    for (const auto& file : added)
        out += "+\t" + QByteArray::number(file->fileSize()) + '\t' + platform::FileURL::pathOf(file->URL()) + '\n';
    for (const auto& file : removed)
        out += "-\t" + platform::FileURL::pathOf(file->URL()) + '\n';
    out += "=\t" + QByteArray::number(added.size()) + '\t' + QByteArray::number(removed.size()) + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

int scan(const QStringList& arguments) {
    QStringList folders;
    std::optional<double> watch;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == u"--watch"_s) {
            bool ok = false;
            if (i + 1 >= arguments.size() || (watch = arguments[++i].toDouble(&ok), !ok) || *watch < 0)
                return usage();
        } else {
            folders.append(QDir::current().absoluteFilePath(arguments[i]));
        }
    }
    if (folders.isEmpty())
        return usage();
    auto source = std::make_shared<QVLocalFilesSource>();
    QElapsedTimer clock;
    clock.start();
    source->setSearchScopes(folders); // starts the source
    bool first = true;
    platform::ScopedObserver observer(QString(QVFilesSourceDidChangeFilesNotification),
                                      static_cast<const QVFilesSourceProtocol*>(source.get()),
                                      [&](const platform::Notification& notification) {
                                          printChange(notification);
                                          if (!first)
                                              return;
                                          first = false;
                                          std::fprintf(stderr, "gathered %lld files in %.1f ms\n",
                                                       static_cast<long long>(source->files().size()),
                                                       double(clock.nsecsElapsed()) / 1e6);
                                          if (!watch)
                                              QCoreApplication::exit(0);
                                          else
                                              QTimer::singleShot(int(*watch * 1000), qApp, [] { QCoreApplication::exit(0); });
                                      });
    QCoreApplication::exec();
    // The walk's and watcher's workers may still be finishing: the scan has said all it
    // has to say, so the program ends here rather than tearing down under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    QCoreApplication app(argc, argv);
    registerLibrariesServices();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == u"hash"_s)
        return hash(argv[2]);
    if (arguments.size() == 4 && arguments[0] == u"read"_s)
        return read(argv[2], arguments[2], arguments[3]);
    if (arguments.size() >= 2 && arguments[0] == u"scan"_s)
        return scan(arguments.mid(1));
    return usage();
}
