/*
 * Keeps the list of files found under a set of search scopes and announces its changes as
 * notifications. A walk on a global queue gathers the files, while an inotify watcher and a mount
 * table watcher report later changes on the source's serial queue. Each start() makes a Session
 * that owns both watchers; restart() replaces it, which makes work for the old one stale. m_mutex
 * guards the settings, the session and the file list, and is released before completions and
 * observers are called. The source must be owned by a shared_ptr, because its callbacks reach it
 * through weak_from_this().
 */
#include "libraries/QVLocalFilesSource.h"

#include "core/BundleQV.h"
#include "core/QVLog.h"
#include "libraries/QVFilesSource.h"
#include "platform/foundation/FileURL.h"
#include "platform/foundation/NotificationCenter.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Accepts a file URL or a plain path. Only the URL form is decoded, so "%20" becomes a space there
// but stays as it is in a plain path.
QString scopePath(const QString& scope) {
    if (scope.startsWith(u"file:"_s))
        return QUrl(scope).toLocalFile();
    return scope;
}

// A QVariant gives its value back by exact type, so the files are copied into the protocol's list
// type first.
QVariant fileListValue(const QVLocalFilesSource::FileList& files) {
    QVFilesSourceProtocol::FileList list;
    list.reserve(files.size());
    for (const auto& file : files)
        list.append(file);
    return QVariant::fromValue(list);
}

} // namespace

QVLocalFilesSource::QVLocalFilesSource()
    : m_queue(platform::DispatchQueue::serial(u"QVLocalFilesSource"_s)), m_filter(supportedExtensions()) {}

QVLocalFilesSource::~QVLocalFilesSource() {
    // Declared outside the locked block, so that this reference to the session is released after
    // m_mutex is unlocked.
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = std::move(m_session);
    }
    // The watcher stops here; queued work holds only weak references to the source.
}

QStringList QVLocalFilesSource::supportedExtensions() {
    // Never destroyed: a walk on a worker thread may read it while the process exits.
    static const auto& extensions = *new const QStringList([] {
        QStringList lower;
        for (const QString& extension : BundleQV::supportedFileTypes())
            lower.append(extension.toLower());
        return lower;
    }());
    return extensions;
}

void QVLocalFilesSource::setSourceId(const QString& sourceId) {
    std::lock_guard lock(m_mutex);
    m_sourceId = sourceId;
}

void QVLocalFilesSource::setLibraryTitle(const QString& title) {
    std::lock_guard lock(m_mutex);
    m_libraryTitle = title;
}

void QVLocalFilesSource::setLibraryType(qint64 type) {
    std::lock_guard lock(m_mutex);
    m_libraryType = type;
}

void QVLocalFilesSource::setLibraryImage(const QImage& image) {
    std::lock_guard lock(m_mutex);
    m_libraryImage = image;
}

// Acts on later additions only: addFileWithPath consults the folders for each file, and files
// already listed are not dropped here.
void QVLocalFilesSource::setIgnoredFolders(const QStringList& folders) {
    std::lock_guard lock(m_mutex);
    m_ignoredFolders = folders;
}

void QVLocalFilesSource::setExtensions(const QStringList& extensions) {
    std::lock_guard lock(m_mutex);
    m_filter = platform::ExtensionFilter(extensions);
}

QStringList QVLocalFilesSource::searchScopes() const {
    std::lock_guard lock(m_mutex);
    return m_scopes;
}

void QVLocalFilesSource::setSearchScopes(const QStringList& scopes) {
    QStringList paths;
    for (const QString& scope : scopes)
        paths.append(scopePath(scope));
    {
        std::lock_guard lock(m_mutex);
        // Compared after conversion, so a file URL and its plain path count as the same scope and
        // cause no new gathering. The order of the scopes does count.
        if (paths == m_scopes)
            return;
        m_scopes = paths;
    }
    // Called without the lock, so the callback may use the source's getters, which take it.
    if (m_scopesChanged)
        m_scopesChanged();
    restart();
}

// An id set explicitly wins; otherwise the id follows the scopes. One scope "/a" gives "dir:/a",
// no scopes give "scopes:()", and several give "scopes:(" followed by one quoted path per line and
// a closing parenthesis on its own line.
QString QVLocalFilesSource::sourceId() const {
    std::lock_guard lock(m_mutex);
    if (!m_sourceId.isEmpty())
        return m_sourceId;
    if (m_scopes.size() == 1)
        return u"dir:%1"_s.arg(m_scopes.first());
    // The description of the scopes array: one quoted path per line.
    QString description = u"("_s;
    for (qsizetype i = 0; i < m_scopes.size(); ++i)
        description += (i ? u",\n    \""_s : u"\n    \""_s) + m_scopes[i] + u"\""_s;
    description += m_scopes.isEmpty() ? u")"_s : u"\n)"_s;
    return u"scopes:%1"_s.arg(description);
}

QString QVLocalFilesSource::libraryTitle() const {
    std::lock_guard lock(m_mutex);
    return m_libraryTitle;
}

qint64 QVLocalFilesSource::libraryType() const {
    std::lock_guard lock(m_mutex);
    return m_libraryType;
}

QImage QVLocalFilesSource::libraryImage() const {
    std::lock_guard lock(m_mutex);
    return m_libraryImage;
}

QVLocalFilesSource::FileList QVLocalFilesSource::files() const {
    std::lock_guard lock(m_mutex);
    return m_files;
}

void QVLocalFilesSource::filesWithCompletion(const FilesCompletion& completion) {
    if (!completion)
        return;
    if (!m_hasFinishedGathering) {
        // Answered when the first gathering ends (finishGathering).
        std::lock_guard lock(m_mutex);
        // Tested under the lock that finishGathering holds while it sets the flag and takes the
        // waiting list. A completion is therefore either queued in time to be taken or answered
        // below, and cannot be left behind in the queue.
        if (!m_hasFinishedGathering) {
            m_waitingForFiles.append(completion);
            return;
        }
    }
    QVFilesSourceProtocol::FileList list;
    for (const auto& file : files())
        list.append(file);
    completion(list);
}

// Takes the waiting completions out under the lock and answers them after releasing it, since
// filesWithCompletion locks again. The flag stays set across restart(), so a request made during a
// later gathering gets the files listed at that moment.
void QVLocalFilesSource::finishGathering() {
    QList<FilesCompletion> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_hasFinishedGathering = true;
        waiting = std::exchange(m_waitingForFiles, {});
    }
    for (const auto& completion : waiting)
        filesWithCompletion(completion);
}

void QVLocalFilesSource::start() {
    auto session = std::make_shared<Session>();
    int limit = m_watchLimit;
    {
        std::lock_guard lock(m_mutex);
        session->scopes = m_scopes;
        // The session owns the watchers and they own these callbacks, so a strong reference to the
        // session would form a cycle and keep it alive after restart().
        std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
        std::weak_ptr<Session> weakSession = session;
        session->watcher = std::make_unique<platform::InotifyWatcher>(
            m_queue,
            [weak, weakSession](const platform::InotifyWatcher::Batch& batch) {
                auto self = weak.lock();
                auto current = weakSession.lock();
                if (self && current)
                    self->applyBatch(current, batch);
            },
            m_timing);
        session->watcher->setWatchLimit(limit);
        // A mount or unmount can make a whole scope appear or vanish, so the scopes are checked
        // again; nothing is posted if no file changed.
        session->mounts = std::make_unique<platform::MountTableWatcher>(m_queue, [weak, weakSession] {
            auto self = weak.lock();
            auto current = weakSession.lock();
            if (!self || !current)
                return;
            Change change;
            self->checkScopes(current, change);
            self->postChange(change, false);
        });
        // Published once both watchers are in place and before the walk is dispatched, so that
        // gather() can find its session current.
        m_session = session;
    }
    std::weak_ptr<QVLocalFilesSource> weak = weak_from_this();
    // The walk keeps its session alive but not the source; if the source is gone before the walk
    // begins, nothing is gathered.
    platform::dispatchAsyncGlobal([weak, session] {
        if (auto self = weak.lock())
            self->gather(session);
    });
}

void QVLocalFilesSource::restart() {
    FileList removed;
    {
        std::lock_guard lock(m_mutex);
        m_session.reset(); // drops the watcher and every walk and batch still under way
        removed = std::exchange(m_files, {});
        m_filesByPath.clear();
    }
    // Posted directly on the calling thread, before start(), so observers drop the old files
    // before the new gathering can add the same paths again. The post happens even when no file
    // was listed.
    platform::NotificationCenter::defaultCenter().post(QString(QVFilesSourceDidChangeFilesNotification),
                                                       static_cast<const QVFilesSourceProtocol*>(this),
                                                       {{QString(QVFilesSourceRemovedFilesKey), fileListValue(removed)}});
    start();
}

void QVLocalFilesSource::simulateEventOverflow() {
    std::lock_guard lock(m_mutex);
    if (m_session && m_session->watcher)
        m_session->watcher->simulateOverflow();
}

// Compares identity, not scopes: after a restart over the same folders the old session is still
// stale.
bool QVLocalFilesSource::isCurrent(const std::shared_ptr<Session>& session) const {
    std::lock_guard lock(m_mutex);
    return m_session == session;
}

// Returns the new file, or null when the path is empty, ignored or already listed, so a caller can
// announce exactly the files that were added.
std::shared_ptr<QVFilesystemFile> QVLocalFilesSource::addFileWithPath(const QByteArray& path, qint64 size) {
    const QString text = platform::FileURL::displayText(path);
    if (path.isEmpty() || QVFilesSource::shouldIgnoreFileWithPath(text))
        return nullptr;
    std::lock_guard lock(m_mutex);
    for (const QString& folder : m_ignoredFolders) {
        if (!folder.isEmpty() && text.startsWith(folder))
            return nullptr;
    }
    if (m_filesByPath.contains(path))
        return nullptr;
    auto file = std::make_shared<QVFilesystemFile>(path, size);
    // The index and the list hold the same files and must change together under one lock. The key
    // is the native path in bytes, since file names need not be valid text.
    m_filesByPath.insert(path, file);
    m_files.append(file);
    return file;
}

std::shared_ptr<QVFilesystemFile> QVLocalFilesSource::removeFileWithPath(const QByteArray& path) {
    std::lock_guard lock(m_mutex);
    // take() yields null for an unknown path, which tells the caller that there is no removal to
    // announce.
    auto file = m_filesByPath.take(path);
    if (file)
        m_files.removeOne(file);
    return file;
}

void QVLocalFilesSource::removeFilesUnder(const QByteArray& folder, Change& change) {
    // The closing slash keeps siblings out: "/a/b" becomes "/a/b/", which matches "/a/b/c.mkv" but
    // not "/a/bc.mkv". The root "/" already ends in one.
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    std::lock_guard lock(m_mutex);
    for (auto it = m_files.begin(); it != m_files.end();) {
        if ((*it)->nativePath().startsWith(prefix)) {
            m_filesByPath.remove((*it)->nativePath());
            change.removed.append(*it);
            it = m_files.erase(it);
        } else {
            ++it;
        }
    }
}

// With `always`, a notification goes out even for an empty change and carries an empty list of
// added files; the removed key appears only when files were removed. Posting is deferred to the
// main queue, so this can be called from any queue.
void QVLocalFilesSource::postChange(const Change& change, bool always) {
    if (!always && change.added.isEmpty() && change.removed.isEmpty())
        return;
    QVariantMap userInfo;
    if (always || !change.added.isEmpty())
        userInfo.insert(QString(QVFilesSourceAddedFilesKey), QVariant::fromValue(change.added));
    if (!change.removed.isEmpty())
        userInfo.insert(QString(QVFilesSourceRemovedFilesKey), QVariant::fromValue(change.removed));
    const QVFilesSourceProtocol* sender = this;
    platform::dispatchAsyncMain([sender, userInfo] {
        platform::NotificationCenter::defaultCenter().post(QString(QVFilesSourceDidChangeFilesNotification), sender,
                                                           userInfo);
    });
}

void QVLocalFilesSource::logWatchFailure(int error, const QByteArray& path) {
    if (error == ENOSPC) {
        // exchange() returns the previous value, so only the first failure at the limit is logged,
        // even when several threads meet it at once.
        if (!m_loggedWatchLimit.exchange(true))
            QVInfoLog(u"files", u"Can't watch more folders (the limit is fs.inotify.max_user_watches); "
                                u"%1 and later folders get no live updates"_s,
                      QString::fromUtf8(path));
    } else if (error != 0) {
        QVDebugLog(u"files", u"Can't watch %1: %2"_s, QString::fromUtf8(path), QString::number(error));
    }
}
