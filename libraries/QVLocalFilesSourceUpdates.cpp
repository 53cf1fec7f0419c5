// The local files source's first gathering and its live updates.

#include "libraries/QVLocalFilesSource.h"

#include "core/QVLog.h"
#include "platform/fswatch/FileWalker.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using platform::InotifyWatcher;

namespace {

void logSkippedName(const QByteArray& path) {
    QVInfoLog(u"files", u"Skipping a name that is not valid UTF-8: %1"_s, QString::fromUtf8(path));
}

} // namespace

QList<std::pair<QString, qint64>> QVLocalFilesSource::walk(const std::shared_ptr<Session>& session,
                                                          const QString& folder) {
    platform::ExtensionFilter filter;
    {
        std::lock_guard lock(m_mutex);
        filter = m_filter;
    }
    QList<std::pair<QString, qint64>> found;
    platform::FileWalker::Callbacks callbacks;
    // A folder is watched before it is listed, so nothing made in it meanwhile is missed.
    callbacks.willListFolder = [this, session](const QByteArray& path, int) {
        if (session->watcher)
            logWatchFailure(session->watcher->watchFolder(path), path);
        return true;
    };
    callbacks.foundFile = [&found](const QString& path, qint64 size) { found.append({path, size}); };
    callbacks.skippedName = logSkippedName;
    platform::FileWalker::walk(QFile::encodeName(folder), filter, callbacks);
    return found;
}

void QVLocalFilesSource::gather(const std::shared_ptr<Session>& session) {
    QList<std::pair<QString, qint64>> found;
    for (const QString& scope : session->scopes) {
        if (!isCurrent(session))
            return;
        found += walk(session, scope);
    }
    std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
    m_queue->async([weak, session, found = std::move(found)] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(session))
            return;
        Change change;
        for (const auto& [path, size] : found) {
            if (auto file = self->addFileWithPath(path, size))
                change.added.append(file);
        }
        // The first batch is posted even when empty: it ends the gathering.
        self->postChange(change, true);
        platform::dispatchAsyncMain([weak] {
            if (auto source = weak.lock())
                source->m_hasFinishedGathering = true;
        });
        session->watcher->resume();
    });
}

void QVLocalFilesSource::applyBatch(const std::shared_ptr<Session>& session, const InotifyWatcher::Batch& batch) {
    if (!isCurrent(session))
        return;
    Change change;
    if (batch.overflow) {
        rescan(session, change);
        postChange(change, false);
        return;
    }
    // Departures first, so that a folder replaced within one batch ends up present.
    for (auto it = batch.changes.cbegin(); it != batch.changes.cend(); ++it) {
        const QString path = QString::fromUtf8(it.key());
        if (it.value() == InotifyWatcher::Change::FolderGone) {
            session->watcher->unwatchTree(it.key());
            removeFilesUnder(path, change);
        } else if (it.value() == InotifyWatcher::Change::FileGone) {
            if (auto file = removeFileWithPath(path))
                change.removed.append(file);
        }
    }
    for (auto it = batch.changes.cbegin(); it != batch.changes.cend(); ++it) {
        if (it.value() == InotifyWatcher::Change::FolderAppeared) {
            for (const auto& [path, size] : walk(session, QString::fromUtf8(it.key()))) {
                if (auto file = addFileWithPath(path, size))
                    change.added.append(file);
            }
        } else if (it.value() == InotifyWatcher::Change::FileAppeared) {
            const QString path = QString::fromUtf8(it.key());
            if (path.toUtf8() != it.key())
                logSkippedName(it.key());
            else
                fileAppeared(path, change);
        }
    }
    postChange(change, false);
}

void QVLocalFilesSource::fileAppeared(const QString& path, Change& change) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_filter.matches(QFile::encodeName(path).toStdString()))
            return;
    }
    // The size comes from the file itself, now that it is complete.
    struct stat status {};
    const bool present = ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
    std::shared_ptr<QVFilesystemFile> held;
    {
        std::lock_guard lock(m_mutex);
        held = m_filesByPath.value(path);
    }
    if (held && present && held->fileSize() == qint64(status.st_size))
        return;
    if (held) { // rewritten with another size, or gone again
        removeFileWithPath(path);
        change.removed.append(held);
    }
    if (present) {
        if (auto file = addFileWithPath(path, qint64(status.st_size)))
            change.added.append(file);
    }
}

void QVLocalFilesSource::rescan(const std::shared_ptr<Session>& session, Change& change) {
    QHash<QString, qint64> found;
    for (const QString& scope : session->scopes) {
        for (const auto& [path, size] : walk(session, scope))
            found.insert(path, size);
    }
    FileList held = files();
    for (const auto& file : held) {
        const auto it = found.constFind(file->path());
        if (it == found.constEnd() || *it != file->fileSize()) {
            removeFileWithPath(file->path());
            change.removed.append(file);
        }
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (auto file = addFileWithPath(it.key(), it.value()))
            change.added.append(file);
    }
}
