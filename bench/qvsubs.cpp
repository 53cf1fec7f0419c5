// qvsubs: the subtitles pipeline from the command line, headless.
//
//   qvsubs clean PATH|URL       the cleaned bytes (a URL counts as SRT)
//   qvsubs captions PATH|URL    start, end ("%.3f") and plain text per caption, tab-separated
//   qvsubs vtt PATH|URL         the captions as WebVTT
//   qvsubs search (--file PATH | --url URL) [--imdb ID [--season N --episode N]]
//                 [--languages a,b] [--key KEY] [--endpoint URL]
//                               LANGUAGE<TAB>URL per subtitles found, sorted
//
// Errors go to standard error with exit status 1.

#include "catalogue/QVEpisode.h"
#include "catalogue/QVMovieItem.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/imdb/IMDBItem.h"
#include "core/QVKVCache.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVFilesystemFile.h"
#include "libraries/QVURLFile.h"
#include "platform/foundation/Bundle.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"
#include "subtitlesearch/QVSubtitlesSearcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Gives back the exit status 1, so a caller can report and stop with a single return. The
// completions below ignore the value and pass 1 to done themselves.
int fail(const QString& message) {
    std::fprintf(stderr, "qvsubs: %s\n", qPrintable(message));
    return 1;
}

// Writes by length and not as a C string, so zero bytes in the data do not cut the output short.
void writeOut(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

bool isWebURL(const QString& argument) {
    return argument.startsWith(u"http://"_s, Qt::CaseInsensitive) ||
           argument.startsWith(u"https://"_s, Qt::CaseInsensitive);
}

// A null result means that *error holds the message. The web branch never returns null and leaves
// error alone, so a failed download shows up later, in the completions of runPipeline.
std::shared_ptr<QVSubtitles> subtitlesOfArgument(const QString& argument, QString* error) {
    if (isWebURL(argument)) {
        auto subtitles = std::make_shared<QVSubtitles>();
        subtitles->setURL(QUrl(argument));
        subtitles->setFormat(QVSubtitlesFormatSRT);
        return subtitles;
    }
    std::optional<platform::Error> readError;
    auto subtitles = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(argument), &readError);
    if (!subtitles)
        *error = readError ? readError->localizedDescription() : u"cannot read %1"_s.arg(argument);
    return subtitles;
}

// Runs the event loop until `start` hands over an exit status.
int runUntilDone(const std::function<void(std::function<void(int)>)>& start) {
    // Starts as a failure: if the loop is ended by something other than the completion, the run
    // does not count as successful.
    int status = 1;
    // Capturing status by reference works because this frame stays alive until exec returns. The
    // inner lambda runs on the application object's thread, so status is written there even when
    // done is called from another thread. If done is never called, nothing here ends the loop.
    start([&status](int code) {
        // Queued: a completion that comes before the loop runs must not lose the exit.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&status, code] {
                status = code;
                QCoreApplication::exit(code);
            },
            Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    return status;
}

QString captionLine(const QVCaption& caption) {
    QString text = caption.plainText();
    text.replace(u"\\"_s, u"\\\\"_s).replace(u"\n"_s, u"\\n"_s);
    return u"%1\t%2\t%3\n"_s.arg(caption.start(), 0, 'f', 3).arg(caption.end(), 0, 'f', 3).arg(text);
}

// Any command other than vtt gets the tab-separated form; runPipeline handles clean before it gets
// here. With no captions that form writes nothing, and the run still succeeds.
void writeCaptions(const QString& command, const QVCaptionList& captions) {
    if (command == u"vtt") {
        writeOut(*QVSubtitlesParser().encodeCaptions(captions, QVSubtitlesFormatWebVTT));
        return;
    }
    QString lines;
    for (const QVCaption& caption : captions)
        lines += captionLine(caption);
    writeOut(lines.toUtf8());
}

// Holds its own reference to the subtitles until runUntilDone returns, so the object outlives the
// asynchronous load or decode. A failure to open the argument is reported before the event loop
// starts.
int runPipeline(const QString& command, const QString& argument) {
    QString error;
    const std::shared_ptr<QVSubtitles> subtitles = subtitlesOfArgument(argument, &error);
    if (!subtitles)
        return fail(error);
    // Capturing by reference is fine at this level, as runUntilDone calls this lambda at once,
    // while the frame exists. The completions inside may run after the lambda has returned, so
    // they copy done and command.
    return runUntilDone([&](std::function<void(int)> done) {
        if (command == u"clean") {
            subtitles->dataWithCompletion([done](const auto& data, const auto& loadError) {
                if (loadError || !data) {
                    fail(loadError ? loadError->localizedDescription() : u"no data"_s);
                    done(1);
                    return;
                }
                // Output comes before done, because done queues the end of the event loop. The
                // same order holds for the captions and the search results.
                writeOut(*data);
                done(0);
            });
            return;
        }
        // The captions as the player gets them: read once, credits filtered.
        QVSubtitlesParser().decodeSubtitlesInBackground(subtitles, [command, done](const auto& captions,
                                                                                   const auto& loadError) {
            if (loadError || !captions) {
                fail(loadError ? loadError->localizedDescription() : u"cannot decode"_s);
                done(1);
                return;
            }
            writeCaptions(command, *captions);
            done(0);
        });
    });
}

// An empty string or list means that the option was not given. Season and episode are optionals
// instead, so that 0 still counts as a given number.
struct SearchOptions {
    QString file;
    QString url;
    QString imdb;
    std::optional<qint64> season;
    std::optional<qint64> episode;
    QStringList languages;
    QString key;
    QString endpoint;
};

// Each option takes exactly one value, so the arguments are read in pairs and a repeated option
// replaces the earlier one. The value is taken as it comes: after --file, the word --url would be
// the file name. On failure *error is set and nothing is returned.
std::optional<SearchOptions> parseSearchOptions(const QStringList& arguments, QString* error) {
    SearchOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments.at(i);
        // Tested before the name is looked up, so a last word without a value gives this message
        // even if the option is unknown.
        if (i + 1 >= arguments.size()) {
            *error = u"%1 needs a value"_s.arg(name);
            return std::nullopt;
        }
        const QString value = arguments.at(++i);
        // Stays true for the text options; only toLongLong can clear it, so the one test after the
        // chain serves both --season and --episode.
        bool number = true;
        if (name == u"--file")
            options.file = value;
        else if (name == u"--url")
            options.url = value;
        else if (name == u"--imdb")
            options.imdb = value;
        else if (name == u"--season")
            options.season = value.toLongLong(&number);
        else if (name == u"--episode")
            options.episode = value.toLongLong(&number);
        else if (name == u"--languages")
            options.languages = value.split(u',', Qt::SkipEmptyParts);
        else if (name == u"--key")
            options.key = value;
        else if (name == u"--endpoint")
            options.endpoint = value;
        else {
            *error = u"unknown option %1"_s.arg(name);
            return std::nullopt;
        }
        if (!number) {
            *error = u"%1 needs a number"_s.arg(name);
            return std::nullopt;
        }
    }
    // The two are equally empty when both are missing or both are given, so this one comparison
    // rejects either case and lets exactly one source through.
    if (options.file.isEmpty() == options.url.isEmpty()) {
        *error = u"give one of --file and --url"_s;
        return std::nullopt;
    }
    // Once the first half has passed, season stands for both numbers, so testing it alone against
    // the IMDb id is enough. An id without numbers is allowed and means a movie.
    if (options.season.has_value() != options.episode.has_value() || (options.season && options.imdb.isEmpty())) {
        *error = u"--season and --episode go together, with --imdb"_s;
        return std::nullopt;
    }
    return options;
}

// The item to search for, and what must live as long as it (the series of an episode).
std::pair<std::shared_ptr<QVItem>, std::shared_ptr<QVItem>> itemOfOptions(const SearchOptions& options) {
    std::shared_ptr<QVFileProtocol> file;
    if (!options.file.isEmpty())
        file = QVFilesystemFile::fileWithFileURL(QUrl::fromLocalFile(options.file));
    else
        file = QVURLFile::fileWithRemoteURL(QUrl(options.url));
    std::shared_ptr<QVItem> item = QVFileItem::itemWithFile(file);
    if (options.imdb.isEmpty())
        return {item, nullptr};
    auto imdbItem = std::make_shared<IMDBItem>();
    imdbItem->setImdbId(options.imdb);
    // parseSearchOptions lets a season through only together with an episode, so both optionals
    // can be read further down without another test.
    if (!options.season) {
        imdbItem->setType(IMDBItem::TypeMovie);
        auto movie = std::make_shared<QVMovieItem>(imdbItem);
        movie->setItem(item);
        return {movie, nullptr};
    }
    imdbItem->setType(IMDBItem::TypeSeries);
    auto series = std::make_shared<QVSeriesItem>(imdbItem);
    auto episode = std::make_shared<QVEpisode>(*options.season, QList<qint64>{*options.episode}, item);
    episode->setSeries(series);
    return {episode, series};
}

// Endpoint, key and languages go into shared state, not into the searcher, so they are set before
// the searcher is obtained and the search begins.
int runSearch(const QStringList& arguments) {
    QString error;
    const std::optional<SearchOptions> options = parseSearchOptions(arguments, &error);
    if (!options)
        return fail(error);
    if (!options->endpoint.isEmpty())
        platform::Bundle::main().setInfoValue(u"QVOpenSubtitlesURL"_s, options->endpoint);
    if (!options->key.isEmpty())
        QVSubtitlesSearcher::setKey(options->key, u"OpenSubtitles"_s);
    // Empty parts were dropped in parsing: en,,de gives two languages, and a lone comma gives none
    // and leaves the setting as it is.
    if (!options->languages.isEmpty())
        QVSettingsManager::sharedManager().setValue(options->languages, u"subtitles-languages"_s);
    // Nothing reads owner, but it must stay: it keeps the series of an episode alive until the
    // search has finished.
    const auto [item, owner] = itemOfOptions(*options);
    if (!item || !item->playableItem())
        return fail(u"no such file"_s);
    const std::shared_ptr<QVSubtitlesSearcher> searcher = QVSubtitlesSearcher::searcher();
    return runUntilDone([&](std::function<void(int)> done) {
        // Only an empty list counts as failure. An error that arrives along with some results is
        // not reported.
        searcher->searchSubtitlesWithItem(item, [done](const auto& subtitles, const auto& searchError) {
            if (subtitles.isEmpty()) {
                fail(searchError ? searchError->localizedDescription() : u"No subtitles found."_s);
                done(1);
                return;
            }
            QStringList lines;
            // Both texts are filled in by one call, so percent escapes in a URL, such as %20, are
            // not mistaken for placeholders.
            for (const std::shared_ptr<QVSubtitles>& found : subtitles)
                lines << u"%1\t%2"_s.arg(found->language(), found->URL().toString());
            // Sorting whole lines orders them by language and then by URL, whatever order the
            // results came in.
            lines.sort();
            writeOut((lines.join(u'\n') + u'\n').toUtf8());
            done(0);
        });
    });
}

// The search checks its own options; the other commands take exactly one argument.
int run(const QStringList& arguments) {
    if (arguments.isEmpty())
        return fail(u"usage: qvsubs clean|captions|vtt PATH|URL, or qvsubs search --file PATH|--url URL ..."_s);
    const QString command = arguments.first();
    if (command == u"search")
        return runSearch(arguments.mid(1));
    if ((command == u"clean" || command == u"captions" || command == u"vtt") && arguments.size() == 2)
        return runPipeline(command, arguments.at(1));
    return fail(u"unknown command %1"_s.arg(command));
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before run, since runUntilDone posts to the application object and runs its event
    // loop.
    QCoreApplication app(argc, argv);
    const int status = run(app.arguments().mid(1));
    // What the run cached (subtitle files, search results) is in the file before the
    // process goes, so that the next run finds it.
    QVKVCache::closeSharedCache();
    return status;
}
