// The local files source's first gathering and its live updates.

#include "libraries/QVLocalFilesSource.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/fswatch/FileWalker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using platform::InotifyWatcher;

// The first gathering: a walk of each scope, side by side, ended by the last walk or by
// the patience for walks that have stopped finding anything. Used on the source's queue,
// but for the clock the walks set.
struct QVLocalFilesSource::Gathering {
    QElapsedTimer clock;
    qsizetype walking = 0;
    bool ended = false;
    Change change; // the first batch, while it is gathered
    // The folder each scope was walked as, for the session once the first batch is out:
    // until then no scope is looked at again (its files are not announced yet).
    QHash<QByteArray, std::optional<FolderIdentity>> roots;
    // When any walk last listed a folder or found a file, in ms of the clock.
    std::atomic<qint64> lastProgress{0};
};

QList<std::pair<QByteArray, qint64>> QVLocalFilesSource::walk(const std::shared_ptr<Session>& session,
                                                             const QByteArray& folder,
                                                             const std::shared_ptr<Gathering>& gathering) {
    platform::ExtensionFilter filter;
    {
        std::lock_guard lock(m_mutex);
        filter = m_filter;
    }
    QList<std::pair<QByteArray, qint64>> found;
    platform::FileWalker::Callbacks callbacks;
    const auto progressed = [gathering] {
        if (gathering)
            gathering->lastProgress = gathering->clock.elapsed();
    };
    // A folder is watched before it is listed, so nothing made in it meanwhile is missed.
    // A walk whose session was dropped (new scopes, a restart) lists nothing more: it
    // would only hold folders open and fill the watch table for nothing.
    callbacks.willListFolder = [this, session, progressed](const QByteArray& path, int) {
        if (!isCurrent(session))
            return false;
        progressed();
        if (session->watcher)
            logWatchFailure(session->watcher->watchFolder(path), path);
        return true;
    };
    callbacks.foundFile = [&found, progressed](const QByteArray& path, qint64 size) {
        progressed();
        found.append({path, size});
    };
    platform::FileWalker::walk(folder, filter, callbacks);
    return found;
}

std::optional<QVLocalFilesSource::FolderIdentity> QVLocalFilesSource::folderIdentity(const QByteArray& path) {
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return FolderIdentity{status.st_dev, status.st_ino};
}

// A walk of one scope, kept only when the scope's folder stayed the same throughout:
// a file system unmounted lazily meanwhile is still read through the open folders,
// and its files must not be listed as present.
QVLocalFilesSource::ScopeWalk QVLocalFilesSource::walkScope(const std::shared_ptr<Session>& session,
                                                            const QByteArray& scope,
                                                            const std::shared_ptr<Gathering>& gathering) {
    ScopeWalk result;
    const auto before = folderIdentity(scope);
    if (!before)
        return result;
    auto found = walk(session, scope, gathering);
    if (folderIdentity(scope) == before) {
        result.found = std::move(found);
        result.root = before;
    }
    return result;
}

void QVLocalFilesSource::gather(const std::shared_ptr<Session>& session) {
    auto gathering = std::make_shared<Gathering>();
    gathering->clock.start();
    gathering->walking = session->scopes.size();
    std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
    if (session->scopes.isEmpty()) {
        m_queue->async([weak, session, gathering] {
            if (auto self = weak.lock(); self && self->isCurrent(session))
                self->endFirstGathering(session, gathering);
        });
        return;
    }
    // Each scope on a task of its own: a share that does not answer holds only its own walk.
    for (const QString& scope : session->scopes) {
        const QByteArray path = QFile::encodeName(scope);
        platform::dispatchAsyncGlobal([weak, session, gathering, path] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(session))
                return;
            ScopeWalk walk = self->walkScope(session, path, gathering);
            self->m_queue->async([weak, session, gathering, path, walk = std::move(walk)] {
                if (auto self = weak.lock(); self && self->isCurrent(session))
                    self->scopeWalked(session, gathering, path, walk);
            });
        });
    }
    checkPatienceAfter(session, gathering, m_stalledScopePatience);
}

void QVLocalFilesSource::checkPatienceAfter(const std::shared_ptr<Session>& session,
                                            const std::shared_ptr<Gathering>& gathering,
                                            std::chrono::milliseconds delay) {
    // (The session held weakly: a restart drops it at once, not once the patience is out.)
    std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
    std::weak_ptr<Session> weakSession = session;
    m_queue->after(delay, [weak, weakSession, gathering] {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (self && session && self->isCurrent(session))
            self->checkPatience(session, gathering);
    });
}

void QVLocalFilesSource::scopeWalked(const std::shared_ptr<Session>& session, const std::shared_ptr<Gathering>& gathering,
                                     const QByteArray& scope, const ScopeWalk& walk) {
    (gathering->ended ? session->walkedRoots : gathering->roots).insert(scope, walk.root);
    Change late;
    Change& change = gathering->ended ? late : gathering->change;
    for (const auto& [path, size] : walk.found) {
        if (auto file = addFileWithPath(path, size))
            change.added.append(file);
    }
    --gathering->walking;
    if (!gathering->ended) {
        if (gathering->walking == 0)
            endFirstGathering(session, gathering);
        return;
    }
    // A walk that outlasted the first gathering: its files come as a change of their own.
    QVInfoLog(u"files", u"the folder %1 answered after %2 ms; %3 files"_s, QString::fromUtf8(scope),
              gathering->clock.elapsed(), late.added.size());
    checkScopes(session, late);
    postChange(late, false);
}

void QVLocalFilesSource::checkPatience(const std::shared_ptr<Session>& session,
                                       const std::shared_ptr<Gathering>& gathering) {
    if (gathering->ended)
        return;
    const qint64 quiet = gathering->clock.elapsed() - gathering->lastProgress;
    const qint64 patience = m_stalledScopePatience.count();
    if (quiet < patience) {
        // Some walk is still finding files: asked again once it could have been quiet that long.
        checkPatienceAfter(session, gathering, std::chrono::milliseconds(patience - quiet));
        return;
    }
    QVInfoLog(u"files", u"%1 folders found nothing for %2 ms; the first gathering ends without them"_s,
              gathering->walking, quiet);
    endFirstGathering(session, gathering);
}

void QVLocalFilesSource::endFirstGathering(const std::shared_ptr<Session>& session,
                                           const std::shared_ptr<Gathering>& gathering) {
    gathering->ended = true;
    Change change = std::exchange(gathering->change, {});
    session->walkedRoots.insert(gathering->roots);
    // A scope changed while it was walked is walked as it is now.
    checkScopes(session, change);
    // The first batch is posted even when empty: it ends the gathering.
    QVDebugLog(u"files", u"gathered %1 files in %2 ms"_s, change.added.size(), gathering->clock.elapsed());
    postChange(change, true);
    // Those waiting for the files get them from here: through the main thread, which
    // is drawing the first window at about this moment, they came tens of ms later.
    finishGathering();
    session->watcher->resume();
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
        if (it.value() == InotifyWatcher::Change::FolderGone) {
            session->watcher->unwatchTree(it.key());
            removeFilesUnder(it.key(), change);
        } else if (it.value() == InotifyWatcher::Change::FileGone) {
            if (auto file = removeFileWithPath(it.key()))
                change.removed.append(file);
        }
    }
    for (auto it = batch.changes.cbegin(); it != batch.changes.cend(); ++it) {
        if (it.value() == InotifyWatcher::Change::FolderAppeared) {
            // A copy may still be writing what the walk finds (its writes began before the
            // folder was watched): the watcher hands each file back once no write is seen
            // on it, or at its close, so that it is listed once, at its size.
            QList<QByteArray> found;
            for (const auto& [path, size] : walk(session, it.key()))
                found.append(path);
            session->watcher->filesFound(found);
        } else if (it.value() == InotifyWatcher::Change::FileAppeared) {
            fileAppeared(it.key(), change);
        }
    }
    checkScopes(session, change);
    postChange(change, false);
}

QHash<QByteArray, std::optional<QVLocalFilesSource::FolderIdentity>>
QVLocalFilesSource::folderIdentitiesNow(const std::shared_ptr<Session>& session, const QList<QByteArray>& scopes,
                                        bool rescans) {
    struct Answers {
        std::mutex mutex;
        QHash<QByteArray, std::optional<FolderIdentity>> identities;
        bool collected = false; // the change has gone on without those still to come
        platform::DispatchSemaphore answered;
    };
    auto answers = std::make_shared<Answers>();
    // An answer that comes too late for this change has the change's work (a look at the
    // scopes, or a rescan) done again at once, so that a folder slow to answer (a busy
    // disk) still has its change taken in.
    std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
    std::weak_ptr<Session> weakSession = session;
    const auto lookAgain = [weak, weakSession, rescans] {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_queue->async([weak, weakSession, rescans] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (!self || !session || !self->isCurrent(session))
                return;
            Change change;
            if (rescans)
                self->rescan(session, change);
            else
                self->checkScopes(session, change);
            self->postChange(change, false);
        });
    };
    const auto unanswered = session->unanswered;
    int asked = 0;
    for (const QByteArray& scope : scopes) {
        {
            std::lock_guard lock(unanswered->mutex);
            if (unanswered->scopes.contains(scope))
                continue;
            unanswered->scopes.insert(scope);
        }
        ++asked;
        platform::dispatchAsyncGlobal([answers, unanswered, scope, lookAgain] {
            const auto identity = folderIdentity(scope);
            {
                std::lock_guard lock(unanswered->mutex);
                unanswered->scopes.remove(scope);
            }
            bool late = false;
            {
                std::lock_guard lock(answers->mutex);
                answers->identities.insert(scope, identity);
                late = answers->collected;
            }
            answers->answered.signal();
            if (late)
                lookAgain();
        });
    }
    // A semaphore, so that the pool counts this thread as blocked and runs the questions.
    const auto deadline = std::chrono::steady_clock::now() + ScopeAnswerBound;
    for (int got = 0; got < asked; ++got) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !answers->answered.wait(left))
            break;
    }
    std::lock_guard lock(answers->mutex);
    answers->collected = true;
    return answers->identities;
}

void QVLocalFilesSource::checkScopes(const std::shared_ptr<Session>& session, Change& change) {
    if (!isCurrent(session))
        return;
    QList<QByteArray> walkedScopes;
    for (const QString& scope : session->scopes) {
        const QByteArray path = QFile::encodeName(scope);
        if (session->walkedRoots.contains(path))
            walkedScopes.append(path); // else not gathered yet
    }
    // Asked on other threads: a share that no longer answers would hold this queue, and
    // with it every later change of every scope.
    const auto identities = folderIdentitiesNow(session, walkedScopes);
    for (const QByteArray& path : walkedScopes) {
        const auto answered = identities.constFind(path);
        if (answered == identities.cend() || session->walkingLate.contains(path))
            continue;
        const auto now = *answered;
        if (session->walkedRoots.value(path) == now)
            continue;
        session->watcher->unwatchTree(path);
        removeFilesUnder(path, change);
        session->walkedRoots.insert(path, now);
        if (!now)
            continue;
        std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
        const auto walk = walkPatiently(session, path, [weak, session, path, now](const ScopeWalk& walk) {
            auto self = weak.lock();
            if (!self)
                return;
            Change late;
            self->scopeWalkedAgain(session, path, now, walk, late);
            self->checkScopes(session, late);
            self->postChange(late, false);
        });
        if (walk)
            scopeWalkedAgain(session, path, now, *walk, change);
    }
}

void QVLocalFilesSource::scopeWalkedAgain(const std::shared_ptr<Session>& session, const QByteArray& scope,
                                          const std::optional<FolderIdentity>& now, const ScopeWalk& walk,
                                          Change& change) {
    // A folder that changed again during this walk is looked at on the next change.
    session->walkedRoots.insert(scope, walk.root ? walk.root : now);
    for (const auto& [file, size] : walk.found) {
        if (auto added = addFileWithPath(file, size))
            change.added.append(added);
    }
}

std::optional<QVLocalFilesSource::ScopeWalk>
QVLocalFilesSource::walkPatiently(const std::shared_ptr<Session>& session, const QByteArray& scope,
                                  std::function<void(const ScopeWalk&)> late) {
    struct Patient {
        std::mutex mutex;
        std::optional<ScopeWalk> walk;
        bool leftBehind = false;
        platform::DispatchSemaphore ended;
    };
    auto patient = std::make_shared<Patient>();
    // Only its clock and the time of the walk's last find are used.
    auto progress = std::make_shared<Gathering>();
    progress->clock.start();
    std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
    platform::dispatchAsyncGlobal([weak, session, scope, patient, progress, late = std::move(late)] {
        auto self = weak.lock();
        if (!self)
            return;
        ScopeWalk walk = self->walkScope(session, scope, progress);
        {
            std::lock_guard lock(patient->mutex);
            if (!patient->leftBehind) {
                patient->walk = std::move(walk);
                patient->ended.signal();
                return;
            }
        }
        self->m_queue->async([weak, session, scope, walk = std::move(walk), late] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(session))
                return;
            session->walkingLate.remove(scope);
            QVInfoLog(u"files", u"the folder %1 answered again; %2 files"_s, QString::fromUtf8(scope), walk.found.size());
            late(walk);
        });
    });
    // A semaphore, so that the pool counts this thread as blocked and runs the walk.
    const qint64 patience = m_stalledScopePatience.count();
    for (;;) {
        const qint64 quiet = progress->clock.elapsed() - progress->lastProgress;
        if (quiet >= patience || patient->ended.wait(std::chrono::milliseconds(patience - quiet)))
            break;
    }
    std::lock_guard lock(patient->mutex);
    if (patient->walk)
        return std::move(patient->walk);
    patient->leftBehind = true;
    session->walkingLate.insert(scope);
    QVInfoLog(u"files", u"the folder %1 found nothing for %2 ms; later changes go on without it"_s,
              QString::fromUtf8(scope), patience);
    return std::nullopt;
}

void QVLocalFilesSource::fileAppeared(const QByteArray& path, Change& change) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_filter.matches(std::string_view(path.constData(), size_t(path.size()))))
            return;
    }
    // The size comes from the file itself, now that it is complete.
    struct stat status {};
    const bool present = ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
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
    // Only the scopes whose folder answers are walked: a share that no longer answers would
    // hold this queue, and its files are left as they were. One that goes quiet during its
    // walk is left to end it on its own.
    QList<QByteArray> scopes;
    for (const QString& scope : session->scopes) {
        const QByteArray path = QFile::encodeName(scope);
        if (!session->walkingLate.contains(path))
            scopes.append(path);
    }
    const auto answering = folderIdentitiesNow(session, scopes, true);
    for (const QByteArray& scope : std::as_const(scopes)) {
        const auto answered = answering.constFind(scope);
        if (answered == answering.cend())
            continue;
        if (!*answered) { // no folder there now
            reconcileScope(scope, {}, change);
            continue;
        }
        std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
        const auto walk = walkPatiently(session, scope, [weak, scope](const ScopeWalk& walk) {
            auto self = weak.lock();
            if (!self || !walk.root)
                return;
            Change late;
            self->reconcileScope(scope, walk.found, late);
            self->postChange(late, false);
        });
        // A folder that changed during the walk is walked again by checkScopes.
        if (walk && walk->root)
            reconcileScope(scope, walk->found, change);
    }
}

void QVLocalFilesSource::reconcileScope(const QByteArray& scope, const QList<std::pair<QByteArray, qint64>>& found,
                                        Change& change) {
    const QByteArray under = scope.endsWith('/') ? scope : scope + '/';
    QHash<QByteArray, qint64> sizes;
    for (const auto& [path, size] : found)
        sizes.insert(path, size);
    for (const auto& file : files()) {
        if (!file->nativePath().startsWith(under))
            continue;
        const auto it = sizes.constFind(file->nativePath());
        if (it == sizes.constEnd() || *it != file->fileSize()) {
            removeFileWithPath(file->nativePath());
            change.removed.append(file);
        }
    }
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        if (auto file = addFileWithPath(it.key(), it.value()))
            change.added.append(file);
    }
}
