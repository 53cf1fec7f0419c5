// castctl renderers and castctl play: the renderers the devices manager offers, and one cast
// driven through a renderer device as the players controller drives it.

#include "castctl.h"

#include "casting/QVDevicesManager.h"
#include "casting/QVUPNPPlayerDevice.h"
#include "Netvane/standard/UPNPAVTransportService.h"
#include "Netvane/standard/UPNPStandardDevices.h"
#include "platform/dispatch/DispatchQueue.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayersController.h"
#include "subtitles/QVSubtitles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <future>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace castctl {

namespace {

using DevicePtr = std::shared_ptr<QVUPNPPlayerDevice>;

// Waits in a local event loop instead of sleeping, so that sockets, timers and queued callbacks
// are still served meanwhile; 5 s become a 5000 ms timer.
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The renderer of that name, once the devices manager offers it; null after `seconds`.
DevicePtr waitForRenderer(const QString& name, double seconds) {
    const auto& manager = QVDevicesManager::sharedManager();
    DevicePtr found;
    // Searches the manager's whole current list without stopping at a match, so of two renderers
    // with the same name the later one in the list is taken.
    const auto match = [&] {
        for (const auto& device : manager->devices())
            if (device->name() == name)
                found = device;
        return found != nullptr;
    };
    if (match())
        return found;
    QEventLoop loop;
    // The notification's content is not read: the list is searched again at each addition, and a
    // renderer of another name leaves the loop waiting. The observer is declared after the
    // variables its callback refers to, so it is destroyed before them.
    platform::ScopedObserver added(QString(QVDevicesManagerDidAddDevice), nullptr,
                                   [&](const platform::Notification&) {
                                       if (match())
                                           loop.quit();
                                   });
    // A match and the timeout end the loop in the same way; what tells them apart is whether the
    // pointer returned is null.
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return found;
}

QString secondsText(double seconds) { return QString::number(seconds, 'f', 3); }

// The dash stands for "no error", so a line has the same number of fields with and without one.
QString message(const std::optional<platform::Error>& error) {
    return error ? error->localizedDescription() : u"-"_s;
}

// Prints what the renderer device tells its delegate, with the seconds since castctl began.
class PlayReporter : public QVPlayerDeviceDelegate {
public:
    // The clock starts here. play makes the reporter after the renderer was found and the
    // subtitles were read, so neither wait counts in the printed times.
    explicit PlayReporter(std::function<void()> stopped) : m_stopped(std::move(stopped)) { m_clock.start(); }

    void line(const QStringList& fields) const { out(QStringList{secondsText(m_clock.elapsed() / 1000.0)} + fields); }
    bool played() const { return m_played; }

    // The device reports a start both when Play succeeds and when the renderer's event says
    // PLAYING; castctl never pauses, so one line says it.
    void playerDeviceDidPlay(const Device&) override {
        if (std::exchange(m_played, true))
            return;
        line({u"didPlay"_s});
    }
    void playerDeviceDidPause(const Device&) override {}
    void playerDeviceDidStop(const Device&, const std::optional<platform::Error>& error) override {
        // The line is printed before the callback, which begins the end of the run. A stop with an
        // error ends it in the same way; the exit status depends on played() alone.
        line({u"didStop"_s, message(error)});
        m_stopped();
    }
    // Events and polls both report the duration: a line when it changes.
    void playerDeviceDidUpdateDuration(const Device&, double duration) override {
        if (std::exchange(m_duration, duration) != duration)
            line({u"duration"_s, secondsText(duration)});
    }
    void playerDeviceDidUpdateCurrentTime(const Device&, double time) override {
        line({u"time"_s, secondsText(time)});
    }
    void playerDeviceDidChangeVolume(const Device&, float) override {}
    void playerDeviceDidReceiveMessage(const Device&, const QString&) override {}

private:
    QElapsedTimer m_clock;
    std::function<void()> m_stopped;
    bool m_played = false;
    // Below zero so that a first reported duration of 0 still counts as a change. Reports of 0,
    // 5400 and 5400 print two lines.
    double m_duration = -1;
};

// At file scope because a signal handler is given no context. The handler writes to end 1 and the
// notifier in onInterrupt reads from end 0.
int signalPipe[2] = {-1, -1};

// Qt calls and memory allocation are not allowed inside a signal handler, but write is. So it just
// passes a byte on, and the real work happens later in the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// Runs `handler` on the main thread at SIGINT or SIGTERM.
void onInterrupt(const std::function<void()>& handler) {
    // Without the socket pair no handler is installed, and the two signals keep the effect they
    // had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [handler] {
        char byte = 0;
        // Takes the byte out, since the notifier would fire again and again while the socket stays
        // readable. Two signals send two bytes and may run the handler twice, so the handler has
        // to bear repeated calls, as finish in play does.
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        handler();
    });
    // The handlers are installed last, when both the sockets and the notifier exist, so a signal
    // cannot reach onSignal while the descriptors are still -1.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Subtitles are loaded as the players controller loads them (a media server's link is
// fetched and read); ones that cannot be read leave the media without them, with the reason
// on standard error.
std::shared_ptr<QVSubtitles> loadSubtitles(const QUrl& url) {
    // The load runs on its own thread with its own copy of the URL, and its result and error come
    // back together through the future.
    auto loading = std::async(std::launch::async, [url] {
        std::optional<platform::Error> error;
        auto subtitles = QVSubtitles::subtitlesWithURL(url, &error);
        return std::pair{subtitles, error};
    });
    // Each turn waits up to 20 ms for the load and then serves the pending events; calling get at
    // once would hold them up for the whole load.
    while (loading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        QCoreApplication::processEvents();
    const auto [subtitles, error] = loading.get();
    // Subtitles that come with an error are dropped too. When there is neither a result nor an
    // error, the reason is printed as a dash.
    if (!subtitles || error) {
        std::fprintf(stderr, "castctl: the subtitles %s cannot be read: %s\n", url.toString().toLocal8Bit().constData(),
                     message(error).toLocal8Bit().constData());
        return nullptr;
    }
    return subtitles;
}

std::shared_ptr<QVMedia> mediaFor(const QUrl& url, const std::optional<QString>& title,
                                  const std::shared_ptr<QVSubtitles>& subtitles) {
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    media->setTitle(title);
    if (subtitles) {
        media->setSubtitles({subtitles});
        media->setActiveSubtitlesIndex(0);
    }
    return media;
}

// The subtitle link the renderer holds in the document it was given, read back from it.
QString heldSubtitleLink(const DevicePtr& device) {
    const auto renderer = device->device();
    const auto transport = renderer ? renderer->AVTransportService() : nullptr;
    QString metaData;
    if (!transport || !transport->mediaInfoWithInstanceID(0, nullptr, nullptr, nullptr, &metaData, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr))
        return {};
    static const QRegularExpression link(u"pv:subtitleFileUri=\"([^\"]*)\""_s);
    // The link stands in an XML attribute, where an ampersand is escaped, so it is turned back to
    // give the link as a plain URL.
    return link.match(metaData).captured(1).replace(u"&amp;"_s, u"&"_s);
}

} // namespace

int renderers(QStringList arguments) {
    const double seconds = takeSeconds(arguments, 5);
    if (!arguments.isEmpty())
        return usage();
    const auto& manager = QVDevicesManager::sharedManager();
    runFor(seconds);
    const QList<DevicePtr> devices = manager->devices();
    if (devices.isEmpty())
        return fail(u"no renderer found in %1 s"_s.arg(seconds));
    // One slot for each device, because the answers may come in any order while the lines are
    // printed in the order of the list.
    QList<std::optional<quint64>> capabilities(devices.size());
    qsizetype answered = 0;
    QEventLoop loop;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // The index is captured by value and the rest by reference, which holds because this
        // function stays in the loop until the last answer. The loop ends by counting, so each
        // device has to answer exactly once, also when its query fails.
        devices[i]->capabilitiesWithCompletion([&, i](quint64 bits, const std::optional<platform::Error>&) {
            capabilities[i] = bits;
            if (++answered == devices.size())
                loop.quit();
        });
    }
    loop.exec();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const auto& renderer = devices[i]->device();
        out({devices[i]->name(), renderer ? renderer->USN() : QString(), QString::number(capabilities[i].value_or(0))});
    }
    return 0;
}

// The options are taken out first, so that exactly one argument, the URL, must be left. Without
// --seconds the limit is 0, which sets no timer.
int play(QStringList arguments) {
    const double seconds = takeSeconds(arguments, 0);
    const auto name = takeOption(arguments, u"--renderer"_s);
    const auto title = takeOption(arguments, u"--title"_s);
    const auto subtitles = takeOption(arguments, u"--subtitles"_s);
    const auto start = takeOption(arguments, u"--start"_s);
    bool startIsNumber = true;
    const double startTime = start ? start->toDouble(&startIsNumber) : 0;
    // value(0) gives an empty string when nothing is left, where at(0) would assert. A bare
    // "film.mkv" parses as a relative URL and is refused for its missing scheme.
    const QUrl url(arguments.value(0), QUrl::StrictMode);
    if (!name || arguments.size() != 1 || !startIsNumber || !url.isValid() || url.scheme().isEmpty())
        return usage();

    const DevicePtr device = waitForRenderer(*name, 10);
    if (!device)
        return fail(u"no renderer named \"%1\" found in 10 s"_s.arg(*name));
    const auto media = mediaFor(url, title, subtitles ? loadSubtitles(QUrl(*subtitles)) : nullptr);

    // The callbacks below use these locals by reference. That holds because play returns only
    // after the event loop that runs them has ended.
    bool finishing = false;
    // Declared before finish and filled after it, since each needs the other: finish asks the
    // reporter whether it played, and the reporter calls finish at a stop.
    std::shared_ptr<PlayReporter> reporter;
    // Sends Stop once (nothing when the renderer stopped by itself) and ends.
    const auto finish = [&] {
        // The time limit, a signal, a failure and the reporter's didStop can all lead here, and
        // the Stop sent below may itself bring a didStop.
        if (finishing)
            return;
        finishing = true;
        device->stopWithCompletion([&](const std::optional<platform::Error>&) {
            QCoreApplication::exit(reporter->played() ? 0 : 1);
        });
    };
    reporter = std::make_shared<PlayReporter>(finish);
    device->setPlayerDelegate(reporter);
    onInterrupt(finish);
    if (seconds > 0)
        QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, finish);

    device->prepareToPlayWithMedia(media, [&](const std::optional<platform::Error>& error) {
        reporter->line({error ? u"prepare-failed"_s : u"prepared"_s, message(error)});
        if (error) {
            finish();
            return;
        }
        if (subtitles) {
            // The query goes to a background queue and its line is printed back on the main
            // thread. Device and reporter are captured as shared pointers, since this work may
            // outlast play.
            platform::dispatchAsyncGlobal([device, reporter] {
                const QString held = heldSubtitleLink(device);
                platform::dispatchAsyncMain(
                    [reporter, held] { reporter->line({u"subtitles"_s, held.isEmpty() ? u"-"_s : held}); });
            });
        }
        device->startPlayingAtPlaybackTime(startTime, [&](const std::optional<platform::Error>& failure) {
            if (failure) {
                std::fprintf(stderr, "castctl: the renderer did not play: %s\n",
                             failure->localizedDescription().toLocal8Bit().constData());
                finish();
            }
        });
    });
    return QCoreApplication::exec();
}

} // namespace castctl
