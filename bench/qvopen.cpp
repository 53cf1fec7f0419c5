// qvopen [--seconds N | --until T] [--ms] [--choose-engine] URL-or-PATH
// Runs a players controller with the shared collaborators and a headless player (the
// real VLC engine with dummy outputs, no window; with --choose-engine the engine the
// player window would pick) and prints a line per event:
//   tracks audio=<languages,comma-separated> active=<i> subtitles=<titles|separated> active=<i>
//   start <seconds>   where playback started (the saved position, or 0)
//   state <n>
//   time <seconds>    at most once a second
//   alert <text>
//   closed <seconds>  the time at which it closed the player, after N s of playback (default 5),
//                     or, with --until, once the media's time reached T s (however slow the machine)
// --ms adds "playing-ms <M>": milliseconds from the call of addPlayerWithURL to state 3,
// and "breakdown identification A-B probe C-D engine E-F first-frame F-G": the spans,
// in milliseconds from that call, of the file's identification, the media probe, the
// engine's start (the media first handed to the player until the controller plays it) and
// the wait for libvlc's or GStreamer's playing state. When the engine's preroll answered
// for the probe (which then never ran), the probe's span reads "preroll:E-F": from the
// media first handed to the player to the answer reaching it.
// Exits 0 once the player is removed and the database has written, else 1. The data
// and settings folders are those of the environment (XDG_DATA_HOME, XDG_CONFIG_HOME).

#include "core/QVKVCache.h"
#include "playback/QVEnginesPreload.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"
#include "tests/support/HeadlessPlayer.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVImdbParser.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVLibrariesServices.h"
#include "playback/QVSleepManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VLCWork.h"
#include "platform/vlc/VideoProcess.h"
#include "playback/QVVLCPlayerOptions.h"
#include "subtitles/QVSubtitles.h"
#include "torrents/QVTorrentItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Milliseconds since the call of addPlayerWithURL at which each step began and ended.
struct Spans {
    QElapsedTimer clock;
    std::optional<qint64> identifyStart, identified, probeStart, probed, mediaGiven, mediaUpdated, playAsked, playing;
    static QString span(const std::optional<qint64>& from, const std::optional<qint64>& to) {
        return from && to ? QStringLiteral("%1-%2").arg(*from).arg(*to) : QStringLiteral("-");
    }
    QString line(qint64 playing) const {
        return QStringLiteral("breakdown identification %1 probe %2 engine %3 first-frame %4")
            .arg(span(identifyStart, identified),
                 probeStart ? span(probeStart, probed) : QStringLiteral("preroll:") + span(mediaGiven, mediaUpdated),
                 span(mediaGiven, playAsked), span(playAsked, playing));
    }
};

// The shared collaborators, timed.
QVPlayersController::Collaborators timedCollaborators(const std::shared_ptr<Spans>& spans) {
    QVPlayersController::Collaborators c;
    c.engineAnswersProbe = true; // as with the default probe, which the one below times
    c.identifyFile = [spans](const std::shared_ptr<QVFileProtocol>& file,
                             std::function<void(const QVPlayersController::ItemPtr&)> done) {
        static const auto parser = std::make_shared<QVImdbParser>();
        spans->identifyStart = spans->clock.elapsed();
        parser->parseFile(file, [spans, done](const QVPlayersController::ItemPtr& item) {
            spans->identified = spans->clock.elapsed();
            done(item);
        });
    };
    c.parseMedia = [spans](const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion completion) {
        spans->probeStart = spans->clock.elapsed();
        QVMediaParser::forPlayback().parseMedia(media, [spans, completion](const std::shared_ptr<QVMedia>& parsed,
                                                              const std::optional<platform::Error>& error) {
            spans->probed = spans->clock.elapsed();
            completion(parsed, error);
        });
    };
    return c;
}

class Delegate : public QVPlayersControllerDelegate {
public:
    qvtest::HeadlessPlayer::Engine engine = qvtest::HeadlessPlayer::Engine::VLC;
    std::shared_ptr<Spans> spans;
    std::shared_ptr<qvtest::HeadlessPlayer> player;
    bool added = false;
    bool removed = false;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController& controller) override {
        player = std::make_shared<qvtest::HeadlessPlayer>(engine);
        player->setObserver([this, spans = spans, &controller](const QString& call, const QString&) {
            // The moment the controller takes the engine's playing state, which then shows
            // the pause button (the poll below would see it up to its interval later).
            if (call == QLatin1StringView("button") && !spans->playing) {
                const auto info = controller.infoWithPlayer(player);
                if (info && info->state == QVPlayerStatePlaying)
                    spans->playing = spans->clock.elapsed();
            }
            if (call == QLatin1StringView("setMedia") && !spans->mediaGiven)
                spans->mediaGiven = spans->clock.elapsed();
            else if (call == QLatin1StringView("mediaDidUpdate") && !spans->mediaUpdated)
                spans->mediaUpdated = spans->clock.elapsed();
            else if ((call == QLatin1StringView("play") || call == QLatin1StringView("seek")) && !spans->playAsked)
                spans->playAsked = spans->clock.elapsed();
        });
        return player;
    }
    void playersControllerDidAddPlayer(QVPlayersController& controller, const std::shared_ptr<QVPlayer>& p) override {
        added = true;
        const auto media = p->media();
        QStringList audio;
        for (const auto& track : media->audioTracks().value_or(QVMedia::TrackList{}))
            audio << track->trackLanguage();
        QStringList subtitles;
        for (const auto& s : media->subtitles())
            subtitles << s->title();
        say(QStringLiteral("tracks audio=%1 active=%2 subtitles=%3 active=%4")
                .arg(audio.join(u','))
                .arg(media->activeAudioIndex())
                .arg(subtitles.join(u'|'))
                .arg(media->activeSubtitlesIndex()));
        if (const auto info = controller.infoWithPlayer(p))
            say(QStringLiteral("start %1").arg(info->lastDBSavedTime, 0, 'f', 1)); // the start time (the engine may have taken the saved one already)
    }
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override { removed = true; }
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QVKVCache::SharedCacheCloser closeCache; // what the run cached stays for the next
    platform::gst::initializeInBackground(); // as the application starts it
    QStringList args = app.arguments().mid(1);
    double seconds = 5;
    std::optional<double> untilTime;
    bool printMs = false;
    bool chooseEngine = false;
    QString target;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1StringView("--seconds") && !args.isEmpty())
            seconds = args.takeFirst().toDouble();
        else if (arg == QLatin1StringView("--until") && !args.isEmpty())
            untilTime = args.takeFirst().toDouble();
        else if (arg == QLatin1StringView("--ms"))
            printMs = true;
        else if (arg == QLatin1StringView("--choose-engine"))
            chooseEngine = true;
        else
            target = arg;
    }
    if (target.isEmpty()) {
        std::fprintf(stderr, "usage: qvopen [--seconds N | --until T] [--ms] [--choose-engine] URL-or-PATH\n");
        return 2;
    }
    registerLibrariesServices();
    // The headless engine's outputs as the default libvlc parameters, so that the media
    // parser, the preload and the engine start libvlc alike and share one instance.
    platform::UserDefaults::standard().registerDefaults(
        {{QStringLiteral("VLCParams"), QStringList{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")}}});
    // Subtitle files beside a video, as the application wires them.
    QVFileItem::setSideSubtitlesFunction([](const QUrl& url, const QVPlayableItem::URLsCompletion& completion) {
        QVSubtitles::subtitlesWithFileURL(url, [completion](const std::optional<QList<QUrl>>& urls,
                                                            const std::optional<platform::Error>& error) {
            completion(urls.value_or(QList<QUrl>{}), error);
        });
    });
    const QUrl parsed(target);
    const QUrl url = parsed.scheme().size() > 1 ? parsed : QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());

    const auto spans = std::make_shared<Spans>();
    auto controller = QVPlayersController::controllerWithCollaborators(timedCollaborators(spans));
    // Magnet links and torrent files go through the torrent item and the companion program.
    controller->setTorrentOperations({[](const QUrl& url) { return QVTorrentItem::supportsURL(url); },
                                      [](const QUrl& url) -> std::shared_ptr<QVAsyncFile> {
                                          return QVTorrentItem::torrentItemWithURL(url);
                                      }});
    auto delegate = std::make_shared<Delegate>();
    delegate->spans = spans;
    if (chooseEngine)
        delegate->engine = qvtest::HeadlessPlayer::Engine::Chosen;
    controller->setDelegate(delegate);
    bool failed = false;
    controller->setAlertSink([&](const std::optional<QString>& title, const QString& message) {
        say(QStringLiteral("alert %1").arg(title ? *title + QStringLiteral(": ") + message : message));
        failed = true;
        QTimer::singleShot(200, &app, [&] { app.exit(1); });
    });

    QElapsedTimer& clock = spans->clock;
    QVPlayerState lastState = -1;
    qint64 lastSecond = -1;
    std::optional<qint64> playingSince;
    bool closed = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (delegate->removed) {
            poll.stop();
            QVDatabase::sharedDatabase()->drain();
            app.exit(failed ? 1 : 0);
            return;
        }
        const auto info = delegate->player ? controller->infoWithPlayer(delegate->player) : nullptr;
        if (!info || closed)
            return;
        if (info->state != lastState) {
            lastState = info->state;
            say(QStringLiteral("state %1").arg(lastState));
            if (lastState == QVPlayerStatePlaying && !playingSince) {
                playingSince = spans->playing.value_or(clock.elapsed());
                if (printMs) {
                    say(QStringLiteral("playing-ms %1").arg(*playingSince));
                    say(spans->line(*playingSince));
                }
            }
        }
        const auto second = qint64(std::floor(info->currentTime));
        if (info->currentTime > 0 && second != lastSecond) {
            lastSecond = second;
            say(QStringLiteral("time %1").arg(info->currentTime, 0, 'f', 1));
        }
        const bool done = untilTime ? info->currentTime >= *untilTime
                                    : playingSince && clock.elapsed() - *playingSince >= qint64(seconds * 1000);
        if (done) {
            closed = true;
            say(QStringLiteral("closed %1").arg(info->currentTime, 0, 'f', 1));
            delegate->player->close();
        }
    });
    QTimer::singleShot(0, &app, [&] {
        clock.start();
        // As the application does at launch (a file opened from the system launches it):
        // libvlc is loaded beside the opening, not before it.
        preloadLibVLCInBackground(QVVLCPlayerOptions::newPlayerOptions());
        poll.start();
        if (!controller->addPlayerWithURL(url)) {
            say(QStringLiteral("alert refused %1").arg(url.toString()));
            app.exit(1);
        }
    });
    // A bound on the whole run: opening, N seconds of playback and closing.
    QTimer::singleShot(qint64(seconds * 1000) + 60000, &app, [&] { app.exit(1); });
    const int status = app.exec();
    controller->setDelegate({});
    // As the program ends: libvlc's work (the probe may still run after an alert) stops
    // before the libraries' exit destructors run under it, or the run ends without them.
    if (!platform::vlc::endAllWork(std::chrono::seconds(1))) {
        QVKVCache::closeSharedCache();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
