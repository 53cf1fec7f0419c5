// qvplay [--engine vlc|gst] [--seconds N] [--window] [--vlc-arg A]... [--audio-index N]
//        [--adjust NAME=VALUE]... [--snapshot PNG] [--fake-audio] FILE|URL
// Plays a media through the VLC engine (or the GStreamer one) and prints, one per line:
// "state N", "time T" (each second), "size WxH" (a --window takes that size), "error TEXT",
// "audio <libvlc id>" (GStreamer: playbin's stream number), and at the end
// "first-frame-ms M cpu-s C" (M from the process start to libvlc's video-output event, or
// to the first frame the GStreamer engine's layer painted; without a window, the first
// frame it received). --adjust sets contrast, brightness, hue, saturation, gamma or
// sharpen; --snapshot writes the last picture at the end ("snapshot PATH" or
// "snapshot-failed"). The GStreamer engine plays its sound into a fakesink with
// --fake-audio or without a display. Ends at the end of the media, at an error, or after
// N seconds.

#include "playback/QVAVPlayer.h"
#include "playback/QVAVPlayerLayer.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"
#include "tests/support/SilentPlayer.h"
#include "playback/QVVLCPlayer.h"
#include "playback/QVVideoAdjustments.h"
#include "platform/gst/GstPlayPipeline.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "platform/vlc/VideoProcess.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Milliseconds since this process started, from the kernel's start time.
double msSinceProcessStart() {
    // The line holds the process name in parentheses, and that name may itself contain spaces or a
    // closing parenthesis. Splitting therefore starts after the last one, skipping it and the
    // space that follows.
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    // The first field read here is the third of the line, so the loop leaves the 22nd, the start
    // time, in the variable when it ends.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    // The start time counts clock ticks since boot. At 100 ticks a second, 123456 becomes 1234.56
    // s, so the result is no finer than 10 ms.
    const double startSeconds = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    // The boot clock also counts time spent suspended, as the kernel's start time does. The
    // monotonic clock would fall behind it after a suspend and give too small a difference.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - startSeconds) * 1000.0;
}

// Adds user and system time over all threads of this process, so decoding threads count too. With
// several cores busy the sum can exceed the elapsed time.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Flushes after each line, because stdout is block-buffered when it goes to a pipe and a reading
// script would otherwise get the events late.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Turns the engine's callbacks into output lines and into the end of the event loop: status 0 at
// the end of playback, 1 on an error. The playing time is merely stored here; the one-second timer
// in main prints it.
class PrintingDelegate : public qvtest::SilentPlayerDelegate {
public:
    // The window, when there is one: it takes the picture's size, as the player window does.
    QWidget* window = nullptr;
    // Tells a pause that follows playback, which ends the run, from one reported before playback
    // has begun, which doesn't.
    bool played = false;
    double time = 0;
    void playerDidChangeState(const Player&, QVPlayerState state) override {
        say(QStringLiteral("state %1").arg(state));
        if (state == QVPlayerStatePlaying)
            played = true;
        // The exit is posted rather than called directly: the engine's callback returns first, and
        // a request made before main enters the event loop still works, where a direct exit would
        // have no effect.
        if (state == QVPlayerStatePaused && played)
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }
    void playerDidFailWithError(const Player&, const std::optional<platform::Error>& error) override {
        say(QStringLiteral("error %1").arg(error ? error->localizedDescription() : QStringLiteral("playback failed")));
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
    }
    void playerDidUpdateVideoSize(const Player&, const QSizeF& size) override {
        say(QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()));
        // The print above keeps fractions, while the window gets the size rounded to whole pixels.
        if (window)
            window->resize(size.toSize());
    }
    void playerDidUpdateTime(const Player&, double t) override { time = t; }
    void playerDidSelectDevice(const Player&, const std::shared_ptr<QVDevice>&) override {}
};

struct Options {
    bool gst = false;
    // Zero means no time limit: the run then lasts until the media ends or fails.
    double seconds = 0;
    bool window = false;
    bool fakeAudio = false;
    QList<std::pair<QString, double>> adjustments;
    QString snapshot;
    QStringList vlcArguments;
    // When absent, the engine's own choice of track stands and no "audio" lines are printed.
    std::optional<qint64> audioIndex;
    QString target;
};

// Returns nothing for an unknown option, a second target or a missing target. An option that lacks
// its value matches no branch above the last one, so a trailing "--seconds" is refused as well.
std::optional<Options> parseOptions(const QStringList& args) {
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QStringLiteral("--engine") && hasValue) {
            const QString engine = args.at(++i);
            if (engine != QStringLiteral("vlc") && engine != QStringLiteral("gst"))
                return std::nullopt;
            options.gst = engine == QStringLiteral("gst");
        } else if (arg == QStringLiteral("--adjust") && hasValue) {
            // "contrast=1.2" gives two parts and the value 1.2. "contrast", "contrast=x" and
            // "a=b=c" leave the flag false and are refused. The name itself is checked later, by
            // applyAdjustments.
            const QStringList pair = args.at(++i).split(QLatin1Char('='));
            bool ok = false;
            const double value = pair.size() == 2 ? pair.at(1).toDouble(&ok) : 0;
            if (!ok)
                return std::nullopt;
            options.adjustments.append({pair.at(0), value});
        } else if (arg == QStringLiteral("--snapshot") && hasValue) {
            options.snapshot = args.at(++i);
        } else if (arg == QStringLiteral("--fake-audio")) {
            options.fakeAudio = true;
        } else if (arg == QStringLiteral("--seconds") && hasValue) {
            options.seconds = args.at(++i).toDouble();
        } else if (arg == QStringLiteral("--window")) {
            options.window = true;
        } else if (arg == QStringLiteral("--vlc-arg") && hasValue) {
            options.vlcArguments << args.at(++i);
        } else if (arg == QStringLiteral("--audio-index") && hasValue) {
            options.audioIndex = args.at(++i).toLongLong();
        } else if (options.target.isEmpty() && !arg.startsWith(QStringLiteral("--"))) {
            options.target = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.target.isEmpty())
        return std::nullopt;
    return options;
}

// Applies the pairs in the order given, so the last of a repeated name wins. An unknown name
// returns false with the earlier pairs already set, which does no harm as main then ends with the
// usage text.
bool applyAdjustments(const Options& options, QVVideoAdjustments& adjustments) {
    for (const auto& [name, value] : options.adjustments) {
        const auto v = static_cast<float>(value);
        if (name == QStringLiteral("contrast"))
            adjustments.setContrast(v);
        else if (name == QStringLiteral("brightness"))
            adjustments.setBrightness(v);
        else if (name == QStringLiteral("hue"))
            adjustments.setHue(static_cast<int>(value));
        else if (name == QStringLiteral("saturation"))
            adjustments.setSaturation(v);
        else if (name == QStringLiteral("gamma"))
            adjustments.setGamma(v);
        else if (name == QStringLiteral("sharpen"))
            adjustments.setSharpen(v);
        else
            return false;
    }
    return true;
}

// Paints the GStreamer engine's layer, as the player window's picture container does.
class LayerWidget : public QWidget {
public:
    // The layer is borrowed and must be alive whenever a resize or paint event reaches this
    // widget.
    LayerWidget(QVRenderLayer* layer, std::function<void()> painted)
        : QWidget(nullptr, Qt::FramelessWindowHint), m_layer(layer), m_painted(std::move(painted)) {
        // Qt then doesn't clear the background before a paint, so the layer's drawing has to cover
        // the whole widget.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Asks for a repaint instead of painting at once, so several requests before the next
        // paint merge into one. With the widget as context, the connection ends when it is
        // destroyed.
        QObject::connect(layer, &QVRenderLayer::needsDisplay, this, [this] { update(); });
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_layer->setFrame(QRectF(rect())); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_layer->drawInContext(painter);
        // Called after the drawing, so a time taken in it includes the first paint. It also runs
        // for paints made before any picture has arrived, which the callback has to filter out.
        m_painted();
    }

private:
    QVRenderLayer* m_layer;
    std::function<void()> m_painted;
};

// Needs the QApplication to exist, since the platform name comes from it. An empty display
// variable counts as unset.
bool headless() {
    return QGuiApplication::platformName() == QStringLiteral("offscreen") ||
           (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

// The engine of the options, its window and the tool's hooks into it.
struct Session {
    // The two functions below hold plain pointers into the engine, so they may be called only
    // while it is alive.
    std::shared_ptr<QVPlayerRenderer> engine;
    std::unique_ptr<QWidget> window;
    // Stays negative until a frame is seen, which makes the first one the only one recorded; a run
    // without a frame prints -1.0.
    double firstFrameMs = -1;
    std::function<int()> audioTrack;
    std::function<bool(const QString&)> snapshot;
};

void startVLC(const Options& options, Session& session, PrintingDelegate& delegate) {
    auto engine = std::make_shared<QVVLCPlayer>();
    engine->setUserParameters(options.vlcArguments);
    // The observer writes into the session by reference, so the session must outlive the engine. A
    // video-output event carries the number of outputs, and zero means that none is open.
    engine->setEventObserver([&session](const platform::vlc::PlayerEvent& event) {
        if (event.type == platform::vlc::PlayerEvent::Vout && event.value > 0 && session.firstFrameMs < 0)
            session.firstFrameMs = msSinceProcessStart();
    });
    // A shared pointer captured here would keep the engine alive after main resets it, and so
    // delay its stop. The value -2 stands for no media player yet.
    session.audioTrack = [e = engine.get()] { return e->mediaPlayer() ? e->mediaPlayer()->audioTrack() : -2; };
    session.snapshot = [e = engine.get()](const QString& path) {
        return e->mediaPlayer() && e->mediaPlayer()->takeSnapshot(path);
    };
    if (options.window) {
        session.window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        session.window->setGeometry(0, 0, 640, 360);
        engine->view()->setParent(session.window.get());
        session.window->show();
        // Giving a widget a new parent hides it, so the view has to be shown again.
        engine->view()->show();
        delegate.window = session.window.get();
    }
    session.engine = engine;
}

void startGst(const Options& options, Session& session, PrintingDelegate& delegate) {
    auto engine = std::make_shared<QVAVPlayer>(QVAVPlayer::Options{.fakeAudio = options.fakeAudio || headless()});
    QVAVPlayerLayer* layer = engine->playerLayer();
    session.audioTrack = [e = engine.get()] { return e->pipeline().isAudioEnabled() ? e->pipeline().currentAudio() : -1; };
    session.snapshot = [layer](const QString& path) {
        // Without a picture there is nothing to write, and main reports "snapshot-failed".
        if (layer->image().isNull())
            return false;
        QImage image(layer->image().size(), QImage::Format_RGB32);
        const QRectF frame = layer->frame();
        // The layer draws into its frame, so the frame is set to the picture's own size for the
        // drawing and put back afterwards. A 1920x1080 picture in a 640x360 window is thus written
        // as 1920x1080.
        layer->setFrame(QRectF(image.rect()));
        QPainter painter(&image);
        layer->drawInContext(painter);
        painter.end();
        layer->setFrame(frame);
        return image.save(path, "PNG");
    };
    if (options.window) {
        session.window = std::make_unique<LayerWidget>(layer, [&session, layer] {
            if (session.firstFrameMs < 0 && !layer->image().isNull())
                session.firstFrameMs = msSinceProcessStart();
        });
        session.window->setGeometry(0, 0, 640, 360);
        session.window->show();
        delegate.window = session.window.get();
    } else {
        QObject::connect(layer, &QVRenderLayer::needsDisplay, layer, [&session, layer] {
            if (session.firstFrameMs < 0 && !layer->image().isNull())
                session.firstFrameMs = msSinceProcessStart();
        });
    }
    session.engine = engine;
}

} // namespace

int main(int argc, char** argv) {
    platform::vlc::prepareProcessForVideo();
    QApplication app(argc, argv);
    // Qt has already removed the options it handles itself, such as -platform, so the parser
    // doesn't see them.
    const auto options = parseOptions(QCoreApplication::arguments());
    auto adjustments = std::make_shared<QVVideoAdjustments>();
    if (!options || !applyAdjustments(*options, *adjustments)) {
        std::fprintf(stderr, "usage: qvplay [--engine vlc|gst] [--seconds N] [--window] [--vlc-arg A]... "
                             "[--audio-index N] [--adjust NAME=VALUE]... [--snapshot PNG] [--fake-audio] FILE|URL\n");
        return 2;
    }
    auto delegate = std::make_shared<PrintingDelegate>();
    Session session;
    if (options->gst)
        startGst(*options, session, *delegate);
    else
        startVLC(*options, session, *delegate);
    auto& engine = session.engine;
    // The delegate is set before the media and the start, so that the first events are printed
    // too.
    engine->setDelegate(delegate);
    engine->setVideoAdjustments(adjustments);

    auto media = std::make_shared<QVMedia>();
    // Only a target containing "://" is taken as a URL; "film.mkv" becomes a file URL resolved
    // against the current directory.
    media->setContentURL(options->target.contains(QStringLiteral("://"))
                             ? QUrl(options->target)
                             : QUrl::fromLocalFile(QFileInfo(options->target).absoluteFilePath()));
    engine->setMedia(media);
    engine->play();
    if (options->audioIndex) {
        media->setActiveAudioIndex(*options->audioIndex);
        engine->updateActiveAudio();
    }

    QTimer clock;
    // Equal to the VLC engine's answer without a media player, so nothing is printed until there
    // is a real answer. After that a line appears only when the track changes, checked once a
    // second.
    int lastAudio = -2;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        say(QStringLiteral("time %1").arg(delegate->time, 0, 'f', 3));
        if (options->audioIndex && session.audioTrack() != lastAudio) {
            lastAudio = session.audioTrack();
            say(QStringLiteral("audio %1").arg(lastAudio));
        }
    });
    clock.start(1000);
    // The limit runs from here, so the time taken to open the media counts towards it.
    if (options->seconds > 0)
        QTimer::singleShot(static_cast<int>(options->seconds * 1000), [] { QCoreApplication::exit(0); });

    const int status = QApplication::exec();
    // Read before the snapshot and the teardown, so that their cost stays out of the figure.
    const double cpu = cpuSeconds();
    // Must come before the engine is reset, because the snapshot function reaches into it.
    if (!options->snapshot.isEmpty())
        say(session.snapshot(options->snapshot) ? QStringLiteral("snapshot %1").arg(options->snapshot)
                                                : QStringLiteral("snapshot-failed"));
    // A size event arriving while the engine stops then finds no window to resize.
    delegate->window = nullptr;
    engine.reset(); // stops the engine before the window goes
    session.window.reset();
    say(QStringLiteral("first-frame-ms %1 cpu-s %2").arg(session.firstFrameMs, 0, 'f', 1).arg(cpu, 0, 'f', 3));
    return status;
}
