/*
 * Waits on the Qt event loop, locates and empties the process's private folders, and reads thread
 * and memory figures from /proc. Both waiting functions pump events in short slices, but only
 * waitUntil() widens its bound through scaled(). The folder helpers read HOME and the XDG
 * variables at each call, so these must already point at the private root.
 */
#include "tests/support/TestHelpers.h"
#include "tests/support/WaitScale.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace qvtest {

std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
    // A sanitized build runs two to three times slower: a bound is a safety net for a state
    // that comes, not a moment, so it widens with it (a wait that holds returns at once).
#ifdef QV_TEST_WAIT_SCALE
    bound *= QV_TEST_WAIT_SCALE;
#endif
    return bound;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(scaled(timeout));
    while (!condition()) {
        // The last slice of events may have made the condition true, so it is tested once more
        // before the wait counts as failed.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() alone can leave deleteLater() objects alive, and a condition that waits
        // for their destruction would then never hold.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

void spinEventLoop(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
}

QString testRoot() {
    return QDir(qEnvironmentVariable("HOME")).absoluteFilePath(QStringLiteral(".."));
}

bool emptyUserFolders() {
    // A root that does not exist gives an empty canonical path, leaving just "/", which the size
    // test below refuses. The trailing slash keeps "/tmp/ab" from passing as inside "/tmp/a".
    const QString root = QDir(testRoot()).canonicalPath() + QLatin1Char('/');
    QStringList folders;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString path = QDir(qEnvironmentVariable(name)).canonicalPath();
        if (root.size() < 2 || !path.startsWith(root))
            return false;
        folders << path;
    }
    bool emptied = true;
    for (const QString& path : std::as_const(folders)) {
        QDir folder(path);
        // The flag stands last so that one failure does not keep the remaining folders from being
        // emptied.
        emptied = folder.removeRecursively() && folder.mkpath(QStringLiteral(".")) && emptied;
    }
    return emptied;
}

int processThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QStringList processThreadNames() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread can end after the listing; its name is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}

unsigned long long processStatusSize(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the whole field name match, not just a prefix. A line "VmSize:  2048 kB"
    // yields 2048 * 1024 = 2097152.
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toULongLong() * 1024;
    return 0;
}

} // namespace qvtest
