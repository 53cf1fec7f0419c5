// qvapi: the product service's client and database from the command line, with the
// data in the usual XDG folders:
//
//   qvapi [--service URL] sign-in USER PASSWORD | sign-up USER EMAIL PASSWORD | sign-out
//         | whoami | mark-played IMDB [SEASON EPISODE] | history IMDB | sync | info IMDB
//         | identify PATH... | config
//         | envelope-seal [--mode N --p1 HEX --p2 HEX --mask HEX] | envelope-open
//         | subscribe IMDB | unsubscribe IMDB | subscriptions | check-subscriptions
//         | suggest TEXT | report-site SITE yes|no | auto-download IMDB on|off
//
// Each command waits for its work (the database's queue, and any subscription check that
// runs or waits, included) and exits 1 on failure. Subscription notifications are
// printed as they come: "subscribed IMDB", "unsubscribed IMDB", "new IMDB SEASON EPISODE".
// The envelope commands read standard input and write standard output.

#include "catalogue/QVAPI.h"
#include "catalogue/QVConfig.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVFileServices.h"
#include "catalogue/QVSubscriptionCheck.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVUser.h"
#include "core/ErrorQV.h"
#include "core/QVKVCache.h"
#include "core/QVRequestEnvelope.h"
#include "core/QVSubtitlesPreferences.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessSetup.h"
#include "torrents/QVAutomaticDownloader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstdio>
#include <iostream>

using namespace Qt::StringLiterals;

namespace {

// Flushing after each line lets a reader on a pipe see a notification when it comes, not when the
// buffer fills or the program ends.
void out(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// The fixed result 1 lets a command write "return fail(...)" or store it as its status. Messages
// go to standard error, so standard output holds results alone.
int fail(const QString& message) {
    std::fputs(qPrintable(u"qvapi: "_s + message + u'\n'), stderr);
    return 1;
}

// Runs the event loop until `done` is set.
void waitFor(const bool& done) {
    // The flag is a plain bool, so the completion has to set it on this thread, from the events
    // handled here. It must do so on failure too, for the loop has no time limit. The 50 ms bound
    // brings control back to the flag even while events keep coming.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A file of the local disk, named by its last path component.
class PathFile : public QVFileProtocol {
public:
    // The path is made absolute at once: QUrl::fromLocalFile() needs that to give a file URL, and
    // a later change of the working directory then has no effect.
    explicit PathFile(const QString& path)
        : m_path(QFileInfo(path).absoluteFilePath()) {}
    QString basename() const override { return QFileInfo(m_path).fileName(); }
    QUrl URL() const override { return QUrl::fromLocalFile(m_path); }
    // Whatever path the user names counts as playable; neither its extension nor its content is
    // looked at.
    qint64 fileType() const override { return TypePlayable; }
    // The size is read from the disk at each call, and is 0 for a file that does not exist.
    qint64 fileSize() const override { return QFileInfo(m_path).size(); }

private:
    QString m_path;
};

// The movie hash: the file size plus the little-endian 64-bit words of the first and
// the last 64 KiB, modulo 2^64. Used until the libraries' hasher is plugged in.
void hashMovie(const std::shared_ptr<QVFileProtocol>& file, const QVFileServices::MovieHashCompletion& completion) {
    QFile data(file->URL().toLocalFile());
    // A file that cannot be opened still gets its completion call, with zero for hash and size, so
    // that whoever waits for the hash is not left waiting.
    if (!data.open(QIODevice::ReadOnly))
        return completion(0, 0, platform::Error(u"NSCocoaErrorDomain"_s, 260));
    const quint64 size = quint64(data.size());
    // The sum is unsigned, so overflow wraps and gives the modulo 2^64 without further work.
    quint64 hash = size;
    const auto addWords = [&hash](const QByteArray& chunk) {
        // Only whole words count: a chunk of 20 bytes adds the words at 0 and 8 and leaves out its
        // last four bytes. The bound also keeps the eight-byte read inside the chunk.
        for (qsizetype at = 0; at + 8 <= chunk.size(); at += 8)
            hash += qFromLittleEndian<quint64>(chunk.constData() + at);
    };
    constexpr qint64 Chunk = 64 * 1024;
    addWords(data.read(Chunk));
    // The lower limit of 0 serves files shorter than a chunk, whose words are then added twice.
    // The two chunks may also overlap: in a file of 100 KiB the second starts at 36 KiB, so the 28
    // KiB up to 64 KiB count twice.
    data.seek(std::max<qint64>(0, qint64(size) - Chunk));
    addWords(data.read(Chunk));
    // The completion runs before this function returns, on the caller's thread.
    completion(hash, size, std::nullopt);
}

using Arguments = QStringList;

// Counts the requests under way, so that the program ends only after the work a
// command started in the background (the exchange after a sign-in, say).
class RequestsUnderWay {
public:
    // Both observers capture this object's address, so it must stay where it was made. Only
    // requests started after this point are counted, hence run() creates it before the database
    // and the API.
    RequestsUnderWay()
        : m_started(QString(KDURLRequestDidStartNotification), nullptr, [this](const auto&) { ++m_count; })
        , m_finished(QString(KDURLRequestDidFinishNotification), nullptr, [this](const auto&) { --m_count; }) {}
    int count() const { return m_count; }

private:
    // Declared ahead of the observers, the count is set before they can change it and is destroyed
    // after them.
    int m_count = 0;
    platform::ScopedObserver m_started;
    platform::ScopedObserver m_finished;
};

// Prints the subscription notifications as they come.
class SubscriptionPrinter {
public:
    SubscriptionPrinter()
        : m_changed(QString(QVAPIDidChangeSubscriptionNotification), nullptr,
                    [](const platform::Notification& n) {
                        // A missing or differently typed entry reads as a null pointer, and the
                        // line is then printed with an empty identifier.
                        const auto title = n.userInfo.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>();
                        const bool on = n.userInfo.value(QString(QVAPISubscribedKey)).toBool();
                        out((on ? u"subscribed "_s : u"unsubscribed "_s) + (title ? title->imdbID() : QString()));
                    })
        , m_new(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification), nullptr,
                [](const platform::Notification& n) {
                    const auto title = n.userInfo.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>();
                    // The notification carries an episode object; the subscription check's own
                    // helper turns it into the two numbers printed.
                    const auto at = QVSubscriptionCheck::seasonEpisodeOf(
                        n.userInfo.value(QString(QVAPITitleInfoEpisodeKey)).value<std::shared_ptr<QVTitleInfoEpisode>>());
                    out(u"new %1 %2 %3"_s.arg(title ? title->imdbID() : QString()).arg(at.season).arg(at.episode));
                }) {}

private:
    platform::ScopedObserver m_changed;
    platform::ScopedObserver m_new;
};

// Runs the event loop and the database's queue until three rounds in a row find no
// request under way and no subscription work (at most 30 s).
void settle(QVAPI& api, QVDatabase& database, const RequestsUnderWay& requests) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 30000;
    // One idle round proves little, since an answer just handled may start the next request a turn
    // later. Any work found sets the count back: idle, idle, busy needs three more idle rounds.
    // The deadline is read only between rounds, and reaching it leaves the exit status as it was.
    for (int idleRounds = 0; idleRounds < 3 && QDateTime::currentMSecsSinceEpoch() < deadline;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The queue is drained between two turns of the event loop: the first turn may hand it
        // work, and the second delivers what that work posted back.
        database.drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (requests.count() > 0 || api.hasSubscriptionWorkUnderWay()) {
            idleRounds = 0;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        } else {
            ++idleRounds;
        }
    }
}

int signIn(QVAPI& api, const Arguments& args, bool signUp) {
    // The e-mail address makes the difference: sign-up takes three arguments with the address in
    // the middle, sign-in takes two.
    if (args.size() != (signUp ? 3 : 2))
        return fail(signUp ? u"sign-up USER EMAIL PASSWORD"_s : u"sign-in USER PASSWORD"_s);
    bool done = false;
    int status = 0;
    // The completion writes to this function's locals by reference. That holds because waitFor()
    // keeps the frame alive until the last statement sets the flag.
    const auto completion = [&](const std::shared_ptr<QVUser>& user, const QVAPI::Error& error) {
        // The user decides the outcome: without one the command fails, even if no error came with
        // the reply.
        status = user ? 0 : fail(error ? error->localizedDescription() : u"no user"_s);
        if (user)
            out(user->username());
        done = true;
    };
    if (signUp)
        api.signUpWithUsername(args[0], args[1], args[2], completion);
    else
        api.signInWithUsername(args[0], args[1], completion);
    waitFor(done);
    return status;
}

int history(QVDatabase& database, const Arguments& args) {
    if (args.size() != 1)
        return fail(u"history IMDB"_s);
    bool done = false;
    // A title without events prints nothing and still exits 0.
    database.playEventsWithIMDBID(args[0], [&](const QList<QVPlayEvent>& events) {
        for (const QVPlayEvent& event : events) {
            // Six columns, tab-separated: identifier, season, episode, opened, played, updated. A
            // missing season or episode leaves its column empty, so the later ones keep their
            // places. Season 2, episode 5, opened but not played, updated 12.5 ends in "2 5 1 0
            // 12.500".
            out(QStringList{event.imdbID(), event.season() ? QString::number(*event.season()) : QString(),
                            event.episode() ? QString::number(*event.episode()) : QString(),
                            event.opened() ? u"1"_s : u"0"_s, event.played() ? u"1"_s : u"0"_s,
                            QString::number(event.updated(), 'f', 3)}
                    .join(u'\t'));
        }
        done = true;
    });
    waitFor(done);
    return 0;
}

int markPlayed(QVDatabase& database, const Arguments& args) {
    // A season without an episode is refused; a title is marked either alone or with both numbers.
    if (args.size() != 1 && args.size() != 3)
        return fail(u"mark-played IMDB [SEASON EPISODE]"_s);
    // Both stay empty, rather than 0, when the command names only the title.
    std::optional<qint64> season, episode;
    if (args.size() == 3) {
        bool seasonOK = false, episodeOK = false;
        season = args[1].toLongLong(&seasonOK);
        episode = args[2].toLongLong(&episodeOK);
        // toLongLong() yields 0 for text such as "2x", so the flags are checked before anything
        // reaches the database; otherwise a mistyped number would mark season or episode 0.
        if (!seasonOK || !episodeOK)
            return fail(u"season and episode are numbers"_s);
    }
    database.markItemAsPlayedWithImdbID(args[0], season, episode);
    // The mark is queued work, so the queue is emptied before the command reports success; the
    // event turn after it delivers what that work posted.
    database.drain();
    QCoreApplication::processEvents();
    return 0;
}

// Gives the stored local sync date in milliseconds since the epoch, or nothing if none is stored.
// The value is read on the database's queue, and the synchronous call returns only after the block
// has filled the local it captures.
std::optional<double> localSyncStamp(QVDatabase& database) {
    std::optional<double> stamp;
    database.queue()->sync([&] {
        if (const auto value = database.valueMetadataForKey(QVDatabase::SyncLocalDateKey))
            stamp = double(value->toDateTime().toMSecsSinceEpoch());
    });
    return stamp;
}

int sync(QVAPI& api, QVDatabase& database) {
    if (!api.user())
        return fail(u"nobody is signed in"_s);
    // The completion of the exchange carries no error, so success is judged by the stamp: it is
    // read before and after, and an unchanged one is reported as a failure. Going from no stamp to
    // a first one counts as a change.
    const auto before = localSyncStamp(database);
    bool done = false;
    database.synchronizeIfNeeded(false, [&] { done = true; });
    waitFor(done);
    if (localSyncStamp(database) == before)
        return fail(u"the exchange failed"_s);
    return 0;
}

int info(QVAPI& api, const Arguments& args) {
    if (args.size() != 1)
        return fail(u"info IMDB"_s);
    // A fresh cached record is delivered first; the service's answer follows.
    platform::DispatchSemaphore cached(0);
    bool fresh = false;
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // The cache is asked beforehand only to learn how many answers to expect below. The semaphore
    // blocks this thread without turning its event loop, so the callback must not depend on that
    // loop.
    QVKVCache::sharedCache().cachedDataForKey(QVAPI::titleInfoCacheKeyWithIMDBID(args[0]), true,
                                              [&](auto data, qint64 created, qint64) {
                                                  // A record counts as fresh for less than 300
                                                  // seconds: created at 1000, it is fresh at 1299 and
                                                  // no longer at 1300.
                                                  fresh = data && now - double(created) < 300;
                                                  cached.signal();
                                              });
    (void)cached.wait();
    int calls = 0;
    // A failure in either answer sticks, since a later success prints its record but does not set
    // the status back to 0.
    int status = 0;
    api.titleInfoWithImdbID(args[0], [&](const auto& record, const auto& error) {
        ++calls;
        if (record)
            out(u"%1\t%2\t%3"_s.arg(record->imdbID(), record->title()).arg(record->year()));
        else
            status = fail(error ? error->localizedDescription() : u"no record"_s);
    });
    // With a fresh record two calls are awaited, otherwise one. Leaving after the cached one would
    // let the service's answer write to locals that are gone.
    while (calls < (fresh ? 2 : 1))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return status;
}

int identify(QVAPI& api, const Arguments& paths) {
    if (paths.isEmpty())
        return fail(u"identify PATH..."_s);
    // A hasher that is already set is kept; the one above only fills the gap. It has to be in
    // place before the files are handed over.
    if (!QVFileServices::movieHashFunction())
        QVFileServices::setMovieHashFunction(hashMovie);
    QVAPI::FileList files;
    for (const QString& path : paths)
        files.append(std::make_shared<PathFile>(path));
    bool done = false;
    int status = 0;
    api.identifyFiles(files, [&](const auto& titles, const auto& seasons, const auto& episodes, const auto& error) {
        // An error replaces the whole listing; otherwise each path gets its line, identified or
        // not, in the order given.
        if (error) {
            status = fail(error->localizedDescription());
        } else {
            for (const auto& file : files) {
                // Results are looked up by file name without folder, so two paths that end in the
                // same name show the same result.
                const QString name = file->basename();
                const auto record = titles ? titles->value(name) : nullptr;
                QStringList numbers;
                for (qint64 number : episodes ? episodes->value(name) : QList<qint64>())
                    numbers.append(QString::number(number));
                // Season 1 with episodes 3 and 4 prints as "NAME IMDB 1 3,4" with tabs between. An
                // unidentified title shows "-". The season is tested with contains(), so that a
                // season 0 prints as 0 and a missing one stays empty.
                out(QStringList{name, record ? record->imdbID() : u"-"_s,
                                seasons && seasons->contains(name) ? QString::number(seasons->value(name)) : QString(),
                                numbers.join(u',')}
                        .join(u'\t'));
            }
        }
        done = true;
    });
    waitFor(done);
    return status;
}

int config(QVConfig& configuration) {
    bool done = false;
    int status = 0;
    // Only whether a key is held is printed, never the key, so the output can be logged.
    configuration.update([&](const auto& error) {
        if (error)
            status = fail(error->localizedDescription());
        else
            out(QVSubtitlesPreferences::keyForProvider(u"OpenSubtitles"_s).isEmpty() ? u"os-key: none"_s
                                                                                      : u"os-key: set"_s);
        done = true;
    });
    waitFor(done);
    return status;
}

// The title is built from its identifier alone, which is all that the subscription command
// supplies.
std::shared_ptr<QVTitleInfo> titleWithIMDBID(const QString& imdbID) {
    return QVTitleInfo::titleInfoWithDictionary({{u"imdb_id"_s, imdbID}});
}

// Without a user nothing is sent: the sign-in prompt goes to standard error.
int subscribe(QVAPI& api, const Arguments& args, bool subscribed) {
    if (args.size() != 1)
        return fail(subscribed ? u"subscribe IMDB"_s : u"unsubscribe IMDB"_s);
    // The prompt is installed before the request, which may call for it at once.
    api.setSignInPrompt([](const QString& title, const QString& message) {
        std::fputs(qPrintable(title + u": "_s + message + u'\n'), stderr);
    });
    bool done = false;
    int status = 0;
    api.setSubscriptionWithTitle(titleWithIMDBID(args[0]), subscribed, [&](const auto&, const QVAPI::Error& error) {
        // A cancelled request exits 1 without a message of its own, as the sign-in prompt has its
        // own text. Other errors are printed.
        if (error && !(error->domain() == QString(QVErrorDomain) && error->code() == QVErrorCodeCancelled))
            status = fail(error->localizedDescription());
        else if (error)
            status = 1;
        done = true;
    });
    waitFor(done);
    QCoreApplication::processEvents(); // the prompt is shown from the event loop
    return status;
}

int subscriptions(QVAPI& api) {
    if (!api.user())
        return fail(u"nobody is signed in"_s);
    bool done = false;
    int status = 0;
    api.subscriptionsWithCompletion([&](const auto& titles, const QVAPI::Error& error) {
        if (error)
            status = fail(error->localizedDescription());
        // A missing list reads as an empty one. Titles that come along with an error are still
        // printed, though the status stays 1.
        for (const auto& title : titles.value_or(QVAPI::TitleList()))
            out(title->imdbID() + u'\t' + title->title());
        done = true;
    });
    waitFor(done);
    return status;
}

int checkSubscriptions(QVAPI& api) {
    if (!api.user())
        return fail(u"nobody is signed in"_s);
    // The flag is atomic, so the completion may run on another thread. waitFor() cannot be used
    // here: its const bool& would bind to a temporary copy of the atomic's value and never see the
    // change, so the loop is written out.
    std::atomic<bool> done = false;
    QVAPI::Error failure;
    api.checkSubscriptionsWithCompletion([&](const QVAPI::Error& error) {
        // The error is stored before the flag is set; a reader that sees the flag set then also
        // sees the error.
        failure = error;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return failure ? fail(failure->localizedDescription()) : 0;
}

int suggest(QVAPI& api, const Arguments& args) {
    if (args.size() != 1)
        return fail(u"suggest TEXT"_s);
    bool done = false;
    int status = 0;
    // A reply without a list is a failure, while an empty list is a valid answer that prints
    // nothing and exits 0.
    api.suggestedTorrentSites(args[0], [&](const auto& sites, const QVAPI::Error& error) {
        if (error)
            status = fail(error->localizedDescription());
        else if (!sites)
            status = fail(u"no suggestions in the reply"_s);
        for (const QString& site : sites.value_or(QStringList()))
            out(site);
        done = true;
    });
    waitFor(done);
    return status;
}

int reportSite(QVAPI& api, const Arguments& args) {
    // The answer must be exactly "yes" or "no". Anything else, "Yes" included, ends here, so a
    // mistyped word is not reported as a "no".
    if (args.size() != 2 || (args[1] != u"yes"_s && args[1] != u"no"_s))
        return fail(u"report-site SITE yes|no"_s);
    bool done = false;
    int status = 0;
    api.reportTorrentSite(args[0], args[1] == u"yes"_s, [&](const QVAPI::Error& error) {
        if (error)
            status = fail(error->localizedDescription());
        done = true;
    });
    waitFor(done);
    return status;
}

int autoDownload(QVAPI& api, const Arguments& args) {
    if (args.size() != 2 || (args[1] != u"on"_s && args[1] != u"off"_s))
        return fail(u"auto-download IMDB on|off"_s);
    // The downloader keeps series by their number, which an IMDb identifier alone does
    // not carry: the title's record is asked first.
    bool found = false;
    std::shared_ptr<QVTitleInfo> title;
    QVAPI::Error lookup;
    api.titleInfoWithImdbID(args[0], [&](const auto& info, const QVAPI::Error& error) {
        title = info;
        lookup = error;
        found = true;
    });
    waitFor(found);
    // An error from the lookup ends the command before the downloader is touched, and so does a
    // record without a series number.
    if (lookup)
        return fail(lookup->localizedDescription());
    if (!title || !title->ID())
        return fail(u"%1: the service gave no series number"_s.arg(args[0]));
    std::atomic<bool> done = false;
    QVAPI::Error failure;
    // The arguments were checked above, so anything but "on" can only be "off" here. The
    // completion stores its error before it sets the atomic flag, as in checkSubscriptions().
    QVAutomaticDownloader::sharedDownloader()->setEnabled(
        args[1] == u"on"_s, title, [&](const auto&, bool, const QVAPI::Error& error) {
            failure = error;
            done = true;
        });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return failure ? fail(failure->localizedDescription()) : 0;
}

// Reads bytes up to the end of input, without text conversion. Input that cannot be opened gives
// the same empty array as empty input.
QByteArray readStandardInput() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {};
    return input.readAll();
}

void writeStandardOutput(const QByteArray& bytes) {
    // The length is passed along because the bytes may contain zeros, and no newline is added,
    // unlike in out(), since it would become part of the data.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int envelopeSeal(const Arguments& args) {
    // The parts are drawn first and the options then replace them one by one, so a part not named
    // keeps its drawn value.
    QVRequestEnvelope::Parts parts = QVRequestEnvelope::drawParts();
    // Options are read in pairs. With three arguments the loop handles the first two and stops;
    // the odd one is caught by the size test after the loop.
    for (qsizetype at = 0; at + 1 < args.size(); at += 2) {
        const QString& option = args[at];
        const QByteArray hex = QByteArray::fromHex(args[at + 1].toLatin1());
        if (option == u"--mode"_s)
            parts.mode = quint8(args[at + 1].toUInt());
        else if (option == u"--p1"_s)
            parts.p1 = hex;
        else if (option == u"--p2"_s)
            parts.p2 = hex;
        else if (option == u"--mask"_s)
            parts.mask = hex;
        else
            return fail(u"unknown option "_s + option);
    }
    // The mask must be exactly 64 bytes, which is 128 hex digits, while p1 and p2 may be empty.
    // All this is tested before standard input is read, so a wrong option ends the run without
    // waiting for data.
    if (args.size() % 2 || parts.mode > 127 || parts.p1.size() > 255 || parts.p2.size() > 255 || parts.mask.size() != 64)
        return fail(u"envelope-seal [--mode 0-127 --p1 HEX --p2 HEX --mask HEX(64 bytes)]"_s);
    writeStandardOutput(QVRequestEnvelope::sealWithParts(readStandardInput(), parts));
    return 0;
}

int envelopeOpen() {
    // Nothing is written to standard output unless the envelope opens, so a failed run leaves it
    // empty.
    const auto plain = QVRequestEnvelope::open(readStandardInput());
    if (!plain)
        return fail(u"not an envelope"_s);
    writeStandardOutput(*plain);
    return 0;
}

int run(QStringList args) {
    // The option counts only in front of the command. It is applied before the shared API and
    // database are first asked for below, so that they can find the address when they start.
    if (args.size() >= 2 && args[0] == u"--service"_s) {
        platform::Bundle::main().setInfoValue(u"QVServiceURL"_s, args[1]);
        args = args.mid(2);
    }
    if (args.isEmpty())
        return fail(u"a command is required (see the head of bench/qvapi.cpp)"_s);
    // Taking the command off leaves each function with its own arguments only, which is what their
    // size checks count.
    const QString command = args.takeFirst();
    // The envelope commands return before the database and the API are created: they need neither,
    // and have no background work to settle.
    if (command == u"envelope-seal"_s)
        return envelopeSeal(args);
    if (command == u"envelope-open"_s)
        return envelopeOpen();
    // The counter and the printer live until run() returns, so requests and notifications during
    // settle() are still counted and printed.
    RequestsUnderWay requests;
    SubscriptionPrinter printer;
    const auto database = QVDatabase::sharedDatabase();
    const auto api = QVAPI::sharedAPI();
    int status = 0;
    // Sign-out passes no completion and leaves the status at 0; its work is waited for only by
    // settle() below.
    if (command == u"sign-in"_s || command == u"sign-up"_s)
        status = signIn(*api, args, command == u"sign-up"_s);
    else if (command == u"sign-out"_s)
        api->signOutWithCompletion(nullptr);
    else if (command == u"whoami"_s)
        status = api->user() ? (out(api->user()->username()), 0) : fail(u"nobody is signed in"_s);
    else if (command == u"mark-played"_s)
        status = markPlayed(*database, args);
    else if (command == u"history"_s)
        status = history(*database, args);
    else if (command == u"sync"_s)
        status = sync(*api, *database);
    else if (command == u"info"_s)
        status = info(*api, args);
    else if (command == u"identify"_s)
        status = identify(*api, args);
    else if (command == u"config"_s)
        status = config(QVConfig::shared());
    else if (command == u"subscribe"_s || command == u"unsubscribe"_s)
        status = subscribe(*api, args, command == u"subscribe"_s);
    else if (command == u"subscriptions"_s)
        status = subscriptions(*api);
    else if (command == u"check-subscriptions"_s)
        status = checkSubscriptions(*api);
    else if (command == u"suggest"_s)
        status = suggest(*api, args);
    else if (command == u"report-site"_s)
        status = reportSite(*api, args);
    else if (command == u"auto-download"_s)
        status = autoDownload(*api, args);
    else
        status = fail(u"unknown command "_s + command);
    // Settling comes before the cache is closed, because work still under way may use the cache.
    // It does not change the status, which is the command's own.
    settle(*api, *database, requests);
    QVKVCache::sharedCache().close();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    // The application object must exist before any command turns the event loop, and it outlives
    // everything run() creates on its stack.
    QCoreApplication app(argc, argv);
    return run(app.arguments().mid(1));
}
