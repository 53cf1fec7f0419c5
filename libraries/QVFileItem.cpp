/*
 * Presents files and plain URLs as playable items and finds their subtitles. A file item first
 * asks its file, if that can supply subtitles, and turns to the side-file function when the answer
 * is empty; a URL item goes straight to that function for local files. The function is
 * process-wide and guarded by a mutex.
 */
#include "libraries/QVFileItem.h"

#include "core/URLQV.h"

#include <mutex>

namespace {

std::mutex& sideMutex() {
    static std::mutex mutex;
    return mutex;
}

QVFileItem::SideSubtitlesFunction& sideFunction() {
    static QVFileItem::SideSubtitlesFunction function;
    return function;
}

} // namespace

std::shared_ptr<QVFileItem> QVFileItem::itemWithFile(const std::shared_ptr<QVFileProtocol>& file) {
    return std::make_shared<QVFileItem>(file);
}

void QVFileItem::setSideSubtitlesFunction(SideSubtitlesFunction function) {
    std::lock_guard lock(sideMutex());
    sideFunction() = std::move(function);
}

void QVFileItem::subtitlesWithFileURL(const QUrl& fileURL, const QVPlayableItem::URLsCompletion& completion) {
    SideSubtitlesFunction function;
    {
        // The function is copied under the lock and called outside it, so it may take long or set
        // a new function without a deadlock.
        std::lock_guard lock(sideMutex());
        function = sideFunction();
    }
    if (function)
        function(fileURL, completion);
    else if (completion)
        completion({}, std::nullopt);
}

std::shared_ptr<QVItem> QVFileItem::playableItem() const {
    // Gives null when no shared pointer owns the item. The cast is needed because a const method
    // gets a pointer to const.
    return std::const_pointer_cast<QVFileItem>(weak_from_this().lock());
}

bool QVFileItem::subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) {
    // A file kind that carries its own subtitle files (a media server's video offers the
    // server's caption file) says so by being a QVSubtitledItem: it is asked through that
    // capability, whatever else the file is.
    const auto subtitled = std::dynamic_pointer_cast<QVSubtitledItem>(m_file);
    const QUrl url = URL();
    // Holds copies of the URL and completion, not the item, which may be gone when the answer
    // comes. An error is passed on rather than hidden behind a side-file search.
    auto next = [url, completion](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
        if (!error && urls.isEmpty() && url.isLocalFile())
            subtitlesWithFileURL(url, completion);
        else if (completion)
            completion(urls, error);
    };
    QVSubtitledItem::resolveSubtitles(subtitled, next);
    return true;
}

std::shared_ptr<QVURLItem> QVURLItem::itemWithURL(const QUrl& url) {
    return std::make_shared<QVURLItem>(QString(), url);
}

QString QVURLItem::title() const {
    if (!m_title.isEmpty())
        return m_title;
    const QString name = URLQV::qvFilename(m_contentURL);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "film.part1.mkv" gives "film.part1". A dot in first place does not count, so ".mkv" stays
    // whole instead of leaving an empty title.
    return dot > 0 ? name.left(dot) : name;
}

std::shared_ptr<QVItem> QVURLItem::playableItem() const {
    return std::const_pointer_cast<QVURLItem>(weak_from_this().lock());
}

bool QVURLItem::subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) {
    if (m_contentURL.isLocalFile())
        QVFileItem::subtitlesWithFileURL(m_contentURL, completion);
    else if (completion)
        completion({}, std::nullopt);
    return true;
}
