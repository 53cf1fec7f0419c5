// tksearch: discovers how to search a torrent site and searches it, from the command line.
//
//   tksearch SITE QUERY              discover SITE as typed, then search QUERY
//   tksearch --tested SITE           discover, then check that the test query finds results
//   tksearch --template T QUERY      search with a known template
//   --prepare                        complete each result (links, trackers) before printing it
//
// Prints "template <template>", then one line per result: seeds, peers, size, title and the
// magnet URI (else the torrent URL, else the page URL), tab-separated; with --prepare a
// failed completion adds "error <domain> <code>". Exit 0. A failure prints
// "error <domain> <code>: <message>" on standard error and exits 1.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ProcessSetup.h"
#include "torrents/tk/TKTorrentSearch.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void printLine(const QString& line, FILE* stream = stdout) {
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void finish(int status) {
    platform::dispatchAsyncMain([status] { QCoreApplication::exit(status); });
}

void fail(const platform::Error& error) {
    printLine(u"error %1 %2: %3"_s.arg(error.domain()).arg(error.code()).arg(error.localizedDescription()), stderr);
    finish(1);
}

QString linkOf(const TKTorrent& torrent) {
    if (!torrent.magnetURI().isEmpty())
        return torrent.magnetURI();
    if (!torrent.torrentURL().isEmpty())
        return torrent.torrentURL().toString(QUrl::FullyEncoded);
    return torrent.URL().toString(QUrl::FullyEncoded);
}

void printTorrent(const TKTorrent& torrent, const std::optional<platform::Error>& error = std::nullopt) {
    QString line = u"%1\t%2\t%3\t%4\t%5"_s.arg(torrent.seeds())
                       .arg(torrent.peers())
                       .arg(torrent.contentLength())
                       .arg(torrent.title(), linkOf(torrent));
    if (error)
        line += u"\terror %1 %2"_s.arg(error->domain()).arg(error->code());
    printLine(line);
}

// Prints the results from `index` on, completing each one first when asked to.
void printResults(const QList<TKTorrentPtr>& torrents, qsizetype index, bool prepare) {
    for (; index < torrents.size() && !prepare; ++index)
        printTorrent(*torrents.at(index));
    if (index >= torrents.size())
        return finish(0);
    const TKTorrentPtr torrent = torrents.at(index);
    torrent->prepareTorrent([torrents, index, torrent](const std::optional<platform::Error>& error) {
        printTorrent(*torrent, error);
        printResults(torrents, index + 1, true);
    });
}

void searchAndPrint(const TKTorrentSearch::Ptr& search, const QString& query, bool prepare) {
    printLine(u"template "_s + search->searchTemplate());
    (void)search->searchWithQuery(query, [prepare](const QList<TKTorrentPtr>& torrents,
                                                   const std::optional<platform::Error>& error) {
        if (error)
            return fail(*error);
        printResults(torrents, 0, prepare);
    });
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Discovers how to search a torrent site, and searches it."_s);
    parser.addHelpOption();
    parser.addOption({u"tested"_s, u"Discover SITE and run the test search."_s});
    parser.addOption({u"template"_s, u"Search with this template instead of discovering one."_s, u"T"_s});
    parser.addOption({u"prepare"_s, u"Complete each result before printing it."_s});
    parser.addPositionalArgument(u"SITE"_s, u"The site as a user types it."_s);
    parser.addPositionalArgument(u"QUERY"_s, u"What to search for."_s);
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const bool prepare = parser.isSet(u"prepare"_s);

    if (parser.isSet(u"template"_s)) {
        if (args.size() != 1)
            parser.showHelp(2);
        searchAndPrint(TKTorrentSearch::torrentSearchWithTemplate(parser.value(u"template"_s)), args.at(0), prepare);
    } else if (parser.isSet(u"tested"_s)) {
        if (args.size() != 1)
            parser.showHelp(2);
        TKTorrentSearch::testedTorrentSearchWithSite(
            args.at(0), [](const TKTorrentSearch::Ptr& search, const std::optional<platform::Error>& error) {
                if (!search)
                    return fail(error.value_or(platform::Error(u"TKErrorDomain"_s, 0)));
                printLine(u"template "_s + search->searchTemplate());
                finish(0);
            });
    } else {
        if (args.size() != 2)
            parser.showHelp(2);
        const QString query = args.at(1);
        TKTorrentSearch::torrentSearchWithSiteCompletion(
            args.at(0), [query, prepare](const TKTorrentSearch::Ptr& search, const std::optional<platform::Error>& error) {
                if (!search)
                    return fail(error.value_or(platform::Error(u"TKErrorDomain"_s, 0)));
                searchAndPrint(search, query, prepare);
            });
    }
    return app.exec();
}
