// qvplay [--engine vlc] [--seconds N] [--window] [--vlc-arg A]... [--audio-index N] FILE|URL
// Plays a media through the VLC engine and prints, one per line: "state N", "time T"
// (each second), "size WxH" (a --window takes that size), "error TEXT", "audio <libvlc id>", and at the end
// "first-frame-ms M cpu-s C" (M from the process start to libvlc's video-output event).
// Ends at the end of the media, at an error, or after N seconds.

#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"
#include "playback/QVVLCPlayer.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "platform/vlc/VideoProcess.h"

#include <QApplication>
#include <QFileInfo>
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
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startSeconds = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - startSeconds) * 1000.0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class PrintingDelegate : public QVPlayerDelegate {
public:
    // The window, when there is one: it takes the picture's size, as the player window does.
    QWidget* window = nullptr;
    bool played = false;
    double time = 0;
    void playerDidChangeState(const Player&, QVPlayerState state) override {
        say(QStringLiteral("state %1").arg(state));
        if (state == QVPlayerStatePlaying)
            played = true;
        if (state == QVPlayerStatePaused && played)
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }
    void playerDidFailWithError(const Player&, const std::optional<platform::Error>& error) override {
        say(QStringLiteral("error %1").arg(error ? error->localizedDescription() : QStringLiteral("playback failed")));
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
    }
    void playerDidUpdateVideoSize(const Player&, const QSizeF& size) override {
        say(QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()));
        if (window)
            window->resize(size.toSize());
    }
    void playerDidUpdateTime(const Player&, double t) override { time = t; }
    void playerDidFailToLoadSubtitlesWithError(const Player&, const platform::Error&) override {}
    void playerDidTogglePlaybackState(const Player&) override {}
    void playerDidToggleRightTimeDisplayMode(const Player&) override {}
    void playerDidIncreasePlaybackRate(const Player&) override {}
    void playerDidDecreasePlaybackRate(const Player&) override {}
    void playerDidBeginSeeking(const Player&) override {}
    void playerDidEndSeeking(const Player&) override {}
    void playerDidSeekToValue(const Player&, double) override {}
    void playerDidJumpBySeconds(const Player&, double) override {}
    void playerDidUpdateDuration(const Player&, double) override {}
    void playerDidIncreaseSubtitlesDelay(const Player&) override {}
    void playerDidDecreaseSubtitlesDelay(const Player&) override {}
    void playerDidChangeVolumeToValue(const Player&, double) override {}
    void playerDidSelectTrack(const Player&, const std::shared_ptr<QVTrackProtocol>&) override {}
    void playerDidSelectItem(const Player&, const std::shared_ptr<QVItem>&) override {}
    void playerWillClose(const Player&) override {}
    void playerDidClose(const Player&) override {}
    void playerDidSelectDevice(const Player&, const std::shared_ptr<QVDevice>&) override {}
};

struct Options {
    double seconds = 0;
    bool window = false;
    QStringList vlcArguments;
    std::optional<qint64> audioIndex;
    QString target;
};

std::optional<Options> parseOptions(const QStringList& args) {
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QStringLiteral("--engine") && hasValue) {
            if (args.at(++i) != QStringLiteral("vlc"))
                return std::nullopt;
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

} // namespace

int main(int argc, char** argv) {
    platform::vlc::prepareProcessForVideo();
    QApplication app(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: qvplay [--engine vlc] [--seconds N] [--window] [--vlc-arg A]... "
                             "[--audio-index N] FILE|URL\n");
        return 2;
    }
    auto delegate = std::make_shared<PrintingDelegate>();
    auto engine = std::make_unique<QVVLCPlayer>();
    engine->setUserParameters(options->vlcArguments);
    engine->setDelegate(delegate);
    double firstFrameMs = -1;
    engine->setEventObserver([&](const platform::vlc::PlayerEvent& event) {
        if (event.type == platform::vlc::PlayerEvent::Vout && event.value > 0 && firstFrameMs < 0)
            firstFrameMs = msSinceProcessStart();
    });

    std::unique_ptr<QWidget> window;
    if (options->window) {
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->setGeometry(0, 0, 640, 360);
        engine->view()->setParent(window.get());
        window->show();
        engine->view()->show();
        delegate->window = window.get();
    }
    auto media = std::make_shared<QVMedia>();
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
    int lastAudio = -2;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        say(QStringLiteral("time %1").arg(delegate->time, 0, 'f', 3));
        if (options->audioIndex && engine->mediaPlayer() && engine->mediaPlayer()->audioTrack() != lastAudio) {
            lastAudio = engine->mediaPlayer()->audioTrack();
            say(QStringLiteral("audio %1").arg(lastAudio));
        }
    });
    clock.start(1000);
    if (options->seconds > 0)
        QTimer::singleShot(static_cast<int>(options->seconds * 1000), [] { QCoreApplication::exit(0); });

    const int status = QApplication::exec();
    const double cpu = cpuSeconds();
    delegate->window = nullptr;
    engine.reset(); // stops libvlc before the window goes
    window.reset();
    say(QStringLiteral("first-frame-ms %1 cpu-s %2").arg(firstFrameMs, 0, 'f', 1).arg(cpu, 0, 'f', 3));
    return status;
}
