// qvlibs play: one item through the shared players controller with the headless
// player (the real VLC engine with dummy outputs), printing the lines qvopen prints
// (tracks, start, state, time, alert, closed) and "playing-ms M", the milliseconds
// from addPlayerWithItem to the playing state.

#include "bench/qvlibs.h"

#include "catalogue/QVDatabase.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/HeadlessPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace qvlibs {

namespace {

class PlayDelegate : public QVPlayersControllerDelegate {
public:
    // Set when the controller asks for a player, and null until then, which finish() and tick()
    // allow for. PlayRun reads the player from here.
    std::shared_ptr<qvtest::HeadlessPlayer> player;
    bool removed = false;

    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        player = std::make_shared<qvtest::HeadlessPlayer>();
        return player;
    }
    void playersControllerDidAddPlayer(QVPlayersController& controller, const std::shared_ptr<QVPlayer>& p) override {
        const auto media = p->media();
        QStringList audio, subtitles;
        for (const auto& track : media->audioTracks().value_or(QVMedia::TrackList{}))
            audio << track->trackLanguage();
        for (const auto& s : media->subtitles())
            subtitles << s->title();
        say(u"tracks audio=%1 active=%2 subtitles=%3 active=%4"_s.arg(audio.join(u','))
                .arg(media->activeAudioIndex())
                .arg(subtitles.join(u'|'))
                .arg(media->activeSubtitlesIndex()));
        if (const auto info = controller.infoWithPlayer(p))
            say(u"start %1"_s.arg(info->lastDBSavedTime, 0, 'f', 1));
    }
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {
        removed = true;
    }
    // Does nothing by itself: after a load failure the run goes on until the alert sink, the time
    // limit or tick() ends it.
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&,
                                                          const platform::Error&) override {}
};

// Follows the player every 20 ms: prints state changes and whole seconds, closes it
// after `seconds` of playback, and ends the loop with the run's status.
class PlayRun {
public:
    PlayRun(std::shared_ptr<QVPlayersController> controller, std::shared_ptr<PlayDelegate> delegate, double seconds)
        : m_controller(std::move(controller)), m_delegate(std::move(delegate)), m_seconds(seconds) {}

    int run(const std::shared_ptr<QVItem>& item) {
        // Installed before the item is added, so an alert raised during addPlayerWithItem() is
        // caught.
        m_controller->setAlertSink([this](const std::optional<QString>& title, const QString& message) {
            say(u"alert %1"_s.arg(title ? *title + u": "_s + message : message));
            finish(1);
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [this] { tick(); });
        poll.start(20);
        // Not playing within N s (plus the open) fails; so does a run that never ends.
        QTimer::singleShot(qint64(m_seconds * 1000) + 30000, [this] {
            // With 5 s of playback the limit falls 35 s after the open and gives status 1 even if
            // playback has begun. The message is only for a run that never got to playing.
            if (!m_playingSince)
                say(u"alert not playing"_s);
            finish(1);
        });
        m_clock.start();
        m_controller->addPlayerWithItem(item);
        const int status = QCoreApplication::exec();
        QVDatabase::sharedDatabase()->drain();
        return status;
    }

private:
    // The first call decides the status; later ones do nothing. m_done is set before close(), so
    // an alert set off by closing cannot come back in here. The exit waits 200 ms in the event
    // loop, so it also works when an alert arrives before exec() has started, when a direct exit()
    // would be lost.
    void finish(int status) {
        if (m_done)
            return;
        m_done = true;
        if (m_delegate->player)
            m_delegate->player->close();
        QTimer::singleShot(200, [status] { QCoreApplication::exit(status); });
    }

    void tick() {
        const auto info = m_delegate->player ? m_controller->infoWithPlayer(m_delegate->player) : nullptr;
        if (!info || m_done)
            return;
        if (info->state != m_lastState) {
            m_lastState = info->state;
            say(u"state %1"_s.arg(m_lastState));
            // Only the first arrival at playing counts; a pause and resume does not restart the
            // time. As it is found by polling, the figure can be about 20 ms late.
            if (m_lastState == QVPlayerStatePlaying && !m_playingSince) {
                m_playingSince = m_clock.elapsed();
                say(u"playing-ms %1"_s.arg(*m_playingSince));
            }
        }
        // One line per whole second: going from 12.9 to 13.0 changes 12 to 13 and prints, while
        // 13.5 after it does not. Comparing for difference lets a jump backwards print too.
        const auto second = qint64(std::floor(info->currentTime));
        if (info->currentTime > 0 && second != m_lastSecond) {
            m_lastSecond = second;
            say(u"time %1"_s.arg(info->currentTime, 0, 'f', 1));
        }
        // Real time since playing began, not the position in the media: with playback seen at 1200
        // ms and 5 s asked for, the first tick from 6200 ms on closes the player.
        if (m_playingSince && m_clock.elapsed() - *m_playingSince >= qint64(m_seconds * 1000)) {
            say(u"closed %1"_s.arg(info->currentTime, 0, 'f', 1));
            finish(0);
        }
    }

    const std::shared_ptr<QVPlayersController> m_controller;
    const std::shared_ptr<PlayDelegate> m_delegate;
    const double m_seconds;
    QElapsedTimer m_clock;
    QVPlayerState m_lastState = -1;
    qint64 m_lastSecond = -1;
    std::optional<qint64> m_playingSince;
    bool m_done = false;
};

} // namespace

int play(const std::shared_ptr<QVItem>& item, double seconds) {
    auto controller = QVPlayersController::sharedController();
    auto delegate = std::make_shared<PlayDelegate>();
    controller->setDelegate(delegate);
    const int status = PlayRun(controller, delegate, seconds).run(item);
    // The controller is shared, so the delegate of this run is taken out again once the run is
    // over.
    controller->setDelegate({});
    return status;
}

} // namespace qvlibs
