// live_fakes INFO_JSON
// Runs the fakes of the live services on 127.0.0.1 until it is ended (SIGTERM,
// SIGINT): the product service with its live-TV sources (and "alice", password
// "secret-password", who follows two series), Twitch with a few games and
// live channels, and a live-TV service with the seven British channels and a
// channel page; all stream the one live HLS stream that ffmpeg makes at the start.
// Writes the bundle information pointing at them to INFO_JSON, then prints "ready".
// For qvlibs and bench/live-open.sh, never for the machine's network.

#include "tests/support/BundleInfoFile.h"
#include "tests/support/FakeLiveTV.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/FakeTwitch.h"

#include "platform/foundation/Json.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QVariantMap streamEntry(const QString& name, const QString& game, qint64 viewers) {
    return {{u"game"_s, game},
            {u"viewers"_s, viewers},
            {u"preview"_s, QVariantMap{{u"template"_s, u"http://127.0.0.1:1/live-{width}x{height}.jpg"_s}}},
            {u"channel"_s, QVariantMap{{u"name"_s, name}, {u"status"_s, u"%1 live"_s.arg(game)},
                                       {u"display_name"_s, name.toUpper()}}}};
}

QVariantMap gameEntry(const QString& name, qint64 id, qint64 viewers, qint64 channels) {
    return {{u"game"_s, QVariantMap{{u"name"_s, name}, {u"_id"_s, id},
                                    {u"box"_s, QVariantMap{{u"template"_s, u"http://127.0.0.1:1/box-{width}x{height}.jpg"_s}}}}},
            {u"viewers"_s, viewers},
            {u"channels"_s, channels}};
}

void setUpTwitch(qvtest::FakeTwitch& twitch) {
    twitch.setGames({gameEntry(u"Dungeons & Dragons"_s, 509577, 1234, 2), gameEntry(u"Chess"_s, 743, 56, 1)});
    twitch.setStreams({streamEntry(u"live_one"_s, u"Dungeons & Dragons"_s, 1000),
                       streamEntry(u"live_two"_s, u"Dungeons & Dragons"_s, 234),
                       streamEntry(u"pawn_storm"_s, u"Chess"_s, 56)});
}

void setUpLiveTV(qvtest::FakeLiveTV& tv) {
    const QStringList titles{u"Channel Four"_s, u"Another"_s, u"Beta"_s, u"Zulu"_s, u"Delta"_s, u"Echo"_s, u"Foxtrot"_s};
    const QList<qint64> ids{14, 2798, 27, 25, 113, 103, 3707};
    for (qsizetype i = 0; i < ids.size(); ++i)
        tv.setChannel(ids[i], {{u"title"_s, titles[i]},
                               {u"streams"_s, QVariantList{QVariantMap{{u"url"_s, tv.streamURL().toString()},
                                                                       {u"watch-timeout"_s, 30}}}}});
    tv.setPage(u"/watch/one"_s, "<html><body><video src=\"" + tv.streamURL().toEncoded() + "\"></video></body></html>");
}

QByteArray sources(const qvtest::FakeLiveTV& tv) {
    QUrl page = tv.url(u"/watch/one"_s);
    page.setScheme(u"html"_s);
    page.setFragment(u"re=$0:1;<video src=\"([^\"]+)\""_s);
    const QVariantList channels{QVariantMap{{u"name"_s, u"Direct"_s}, {u"url"_s, tv.streamURL().toString()}},
                                QVariantMap{{u"name"_s, u"From a page"_s}, {u"url"_s, page.toString()}}};
    return platform::Json::write(QVariantMap{
        {u"sources"_s, QVariantList{QVariantMap{{u"country"_s, u"fr"_s}, {u"channels"_s, channels}}}}});
}

int signalPipe[2] = {-1, -1};

// Ends the event loop on SIGTERM and SIGINT, so that the stream's folder is removed.
void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: live_fakes INFO_JSON\n");
        return 2;
    }
    const auto stream = qvtest::LiveHLSStream::shared();
    if (!stream->isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(stream->errorText()));
        return 1;
    }
    qvtest::FakeTwitch twitch(stream);
    qvtest::FakeLiveTV tv(stream);
    qvtest::FakeProductService service;
    setUpTwitch(twitch);
    setUpLiveTV(tv);
    service.setTVSources(sources(tv));
    // An account that follows two series, for trying the account views by hand.
    service.addAccount(u"alice"_s, u"secret-password"_s, u"alice@example.org"_s);
    for (const QString& id : {u"tt0000001"_s, u"tt0000002"_s}) {
        const QVariantMap episode{{u"number"_s, 1}, {u"released"_s, u"20200101"_s}};
        service.setTitle(id, {{u"imdb_id"_s, id}, {u"id"_s, id.right(1).toLongLong()},
                              {u"title"_s, u"Series "_s + id.right(1)}, {u"kind"_s, u"series"_s},
                              {u"subscriptions"_s, 12},
                              {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1},
                                                                      {u"episodes"_s, QVariantList{episode}}}}}});
    }
    service.setSubscriptions(u"token-alice"_s, {u"tt0000001"_s, u"tt0000002"_s});
    const QString twitchURL = twitch.baseURL().toString();
    const QVariantMap info{{u"QVServiceURL"_s, service.server().baseUrl().toString()},
                           {u"QVTwitchAPIURL"_s, twitchURL}, {u"QVTwitchTokenURL"_s, twitchURL},
                           {u"QVTwitchPlaylistURL"_s, twitchURL}, {u"QVLiveTVChannelAPIURL"_s, tv.baseURL().toString()},
                           {u"QVLiveTVLogoURL"_s, tv.baseURL().toString()}};
    if (!qvtest::writeBundleInfo(QString::fromLocal8Bit(argv[1]), info))
        return 1;
    quitOnSignals(app);
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
