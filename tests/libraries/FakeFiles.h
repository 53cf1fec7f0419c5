/*
 * Gives a library files that exist only as a name and a size, and items worked out from those
 * names alone. The source hands out its list on request and announces later changes by
 * notification; the parser sends the files it is given through answer(), on a global queue. hold()
 * and release() let a test place the parser's final answers before or after other events. Source
 * and parser each have a mutex of their own, because requests, changes and parses may come from
 * different threads.
 */
#pragma once
// Fakes for the files library and the registry: files, a files source that answers
// when told to, and a parser that sorts files by their names:
//   "m-<title>.mkv"            a movie titled <title>
//   "s-<id>-<season>x<ep>.mkv" episode <ep> of season <season> of series <id>
//   anything else              a plain video
// The parser answers on a global queue, or holds its answers while held().

#include "catalogue/imdb/IMDBItem.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVFilesSourceProtocol.h"
#include "libraries/QVImdbParserProtocol.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QRegularExpression>

#include <atomic>
#include <mutex>

namespace qvtest {

class FakeFile : public QVFileProtocol {
public:
    FakeFile(QString name, qint64 size) : m_name(std::move(name)), m_size(size) {}
    // The default is 104857600 bytes, above the 60,000,000 that the small-video tests expect to be
    // kept, so files made without a size are not left out by that rule.
    static std::shared_ptr<FakeFile> make(const QString& name, qint64 size = 100LL * 1024 * 1024) {
        return std::make_shared<FakeFile>(name, size);
    }
    QString basename() const override { return m_name; }
    QUrl URL() const override { return QUrl(QStringLiteral("file:///lib/") + m_name); }
    qint64 fileType() const override { return TypePlayable; }
    qint64 fileSize() const override { return m_size; }

private:
    QString m_name;
    qint64 m_size;
};

class FakeSource : public QVFilesSourceProtocol {
public:
    QString sourceId() const override { return QStringLiteral("fake-source"); }
    QString libraryTitle() const override { return title; }
    qint64 libraryType() const override { return type; }
    QImage libraryImage() const override { return {}; }
    bool sourceIsRemote() const override { return remote; }
    // The completion runs while the mutex is held, so it must not call this method or change() on
    // the same thread: the mutex is not recursive and the thread would block itself. With
    // answersAtOnce off, the completion is only stored in waiting.
    void filesWithCompletion(const FilesCompletion& completion) override {
        std::lock_guard lock(mutex);
        ++requests;
        if (answersAtOnce)
            completion(files);
        else
            waiting.append(completion);
    }
    // Changes the files and posts the change on the main thread, as a source does.
    void change(const FileList& added, const FileList& removed) {
        {
            std::lock_guard lock(mutex);
            // Files are compared as shared pointers, so the removed list must hold the very
            // objects in files; a new FakeFile with the same name removes nothing. Additions come
            // last, so a file in both lists ends up present.
            for (const auto& file : removed)
                files.removeOne(file);
            files += added;
        }
        // Built and posted after the lock is released, so an observer may ask for the files
        // straight away. A key is present only when its list has files; with both lists empty the
        // notification still goes out.
        QVariantMap userInfo;
        if (!added.isEmpty())
            userInfo.insert(QString(QVFilesSourceAddedFilesKey), QVariant::fromValue(added));
        if (!removed.isEmpty())
            userInfo.insert(QString(QVFilesSourceRemovedFilesKey), QVariant::fromValue(removed));
        platform::NotificationCenter::defaultCenter().post(QString(QVFilesSourceDidChangeFilesNotification),
                                                           static_cast<const QVFilesSourceProtocol*>(this), userInfo);
    }

    std::mutex mutex;
    FileList files;
    bool answersAtOnce = true;
    QList<FilesCompletion> waiting;
    int requests = 0;
    QString title = QStringLiteral("Fake");
    qint64 type = 1;
    bool remote = false;
};

class FakeParser : public QVImdbParserProtocol {
public:
    void parseFiles(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                    const Progress& progress) override {
        std::lock_guard lock(mutex);
        ++parses;
        // Captures copies and calls a static method, so a run needs nothing from the parser and
        // may finish after it has been destroyed.
        auto run = [files, completion, progress] { answer(files, completion, progress); };
        if (holding)
            held.append(run);
        else
            platform::dispatchAsyncGlobal(run);
    }
    // With answersEarly, every parse answers early at once: its movies ("m-") and series
    // ("s-"), and as files in question its plain videos and the files that the web service
    // would identify as movies ("w-"); holding keeps only its final answer back.
    void parseFilesAnsweringEarly(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                                  const Progress& progress, const EarlyAnswer& early) override {
        // Sent off without looking at holding, so the early answer arrives even while the final
        // one is held. Without holding, nothing here fixes which of the two comes first.
        if (answersEarly && early)
            platform::dispatchAsyncGlobal([files, early] { answer(files, early, [](qint64, qint64) {}, true); });
        parseFiles(files, completion, progress);
    }
    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release() {
        QList<std::function<void()>> runs;
        {
            std::lock_guard lock(mutex);
            holding = false;
            // Emptied in the same locked step that clears holding, so a parse on another thread is
            // either in this batch or dispatches itself, and none stays behind. The runs are
            // dispatched after the lock is released.
            runs = std::exchange(held, {});
        }
        for (auto& run : runs)
            platform::dispatchAsyncGlobal(run);
    }

    // Sorts the files in one pass, reports progress after each, and calls completion once at the
    // end, also for an empty list. With early set, a "w-" file counts as a plain video; without
    // it, as a movie.
    static void answer(const QVFilesSourceProtocol::FileList& files, const Completion& completion,
                       const Progress& progress, bool early = false) {
        // "s-tt1-2x3.mkv" gives the id "tt1", season 2 and episode 3. An id cannot contain a
        // hyphen, and a name that starts with "s-" but does not fit becomes a plain video.
        static const QRegularExpression episodeName(QStringLiteral("^s-(\\w+)-(\\d+)x(\\d+)"));
        MovieList movies;
        QHash<QString, std::shared_ptr<QVSeriesItem>> series;
        QVItem::ItemList videos;
        qint64 done = 0;
        for (const auto& file : files) {
            const QString name = file->basename();
            const auto match = episodeName.match(name);
            if (name.startsWith(QStringLiteral("m-")) || (!early && name.startsWith(QStringLiteral("w-")))) {
                auto imdb = std::make_shared<IMDBItem>();
                imdb->setImdbId(QStringLiteral("tt-") + name);
                // Cuts the two-character prefix and the extension: in "m-Zulu.mkv" the last dot is
                // at 6, so 4 characters from position 2 give "Zulu".
                imdb->setTitle(name.mid(2, name.lastIndexOf(QLatin1Char('.')) - 2));
                auto movie = std::make_shared<QVMovieItem>(imdb);
                movie->setItem(QVFileItem::itemWithFile(file));
                movies.append(movie);
            } else if (match.hasMatch()) {
                // operator[] adds a null entry for an id not seen before, which the check below
                // fills; later episodes with that id join the same series. The hash is local, so
                // each call builds new series objects.
                auto& one = series[match.captured(1)];
                if (!one) {
                    auto imdb = std::make_shared<IMDBItem>();
                    imdb->setImdbId(match.captured(1));
                    imdb->setTitle(QStringLiteral("Show ") + match.captured(1));
                    one = std::make_shared<QVSeriesItem>(imdb);
                }
                one->addEpisode(std::make_shared<QVEpisode>(match.captured(2).toLongLong(),
                                                            QList<qint64>{match.captured(3).toLongLong()},
                                                            QVFileItem::itemWithFile(file)));
            } else {
                videos.append(QVFileItem::itemWithFile(file));
            }
            progress(++done, files.size());
        }
        // Movies and videos keep the order of the files, but the series come out in hash order, so
        // nothing should rely on theirs.
        completion(movies, SeriesList(series.begin(), series.end()), videos);
    }

    // Guards holding, held and parses. answersEarly is read without it and is atomic for that
    // reason.
    std::mutex mutex;
    bool holding = false;
    std::atomic<bool> answersEarly = false;
    QList<std::function<void()>> held;
    int parses = 0;
};

} // namespace qvtest
