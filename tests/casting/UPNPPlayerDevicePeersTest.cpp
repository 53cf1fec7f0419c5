// The renderer device driven by the players controller against Debian's gmediarender, with
// minidlna serving the clip, both in the private UPnP namespaces: preparation, play, the
// renderer's clock and duration, pause, seek and the end of the clip.

#include "UPNPPlayerDeviceSupport.h"

#include "casting/QVUPNPFilesSource.h"
#include "libraries/QVFileItem.h"

#include "Netvane/UPNPHTTPServer.h"
#include "subtitles/QVCaption.h"
#include "subtitles/QVSubtitlesParser.h"
#include "Netvane/UPNPManager.h"
#include "Netvane/standard/UPNPStandardDevices.h"
#include "tests/playback/ControllerFixture.h"
#include "tests/support/UPnPNamespace.h"

#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct FoundDevices : UPNPObserver {
    QList<UPNPDevicePtr> found;
    void UPNPManagerDidFindDevice(UPNPManager&, const UPNPDevicePtr& device) override { found.append(device); }
    void UPNPManagerDidRemoveDevice(UPNPManager&, const UPNPDevicePtr&) override {}
};

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class UPNPPlayerDevicePeers : public qvtest::ControllerTest {
protected:
    // Finds the renderer and the server, and the server's mp4 with its subtitles.
    void discover() {
        UPNPHTTPServer::setDefaultHeadTimeout(1s);
        registerStandardUPnPTypes();
        auto upnp = UPNPManager::sharedManager();
        auto observer = std::make_shared<FoundDevices>();
        upnp->addObserver(observer);
        upnp->startDiscoveringDevices();
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                renderer = nullptr;
                server = nullptr;
                for (const auto& device : upnp->rootDevices()) {
                    if (auto r = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(device))
                        renderer = r;
                    if (auto s = std::dynamic_pointer_cast<UPNPMediaServerDevice>(device))
                        server = s;
                }
                return renderer && server;
            },
            15s));
        auto source = std::make_shared<QVUPNPFilesSource>(server);
        source->setRootIDForScanning(u"0"_s);
        const auto files = std::async(std::launch::async, [source] { return source->scanFiles(); }).get();
        for (const auto& file : files) {
            auto upnpFile = std::dynamic_pointer_cast<QVUPNPFile>(file);
            if (upnpFile && upnpFile->URL().path().endsWith(u".mp4"_s)) {
                movieFile = upnpFile;
                movieURL = upnpFile->URL();
                subtitlesURL = QUrl(upnpFile->subtitlesURLString());
            }
        }
        ASSERT_TRUE(movieURL.isValid() && subtitlesURL.isValid()) << files.size() << " files";
    }
    // The renderer's own position, read beside the device.
    double rendererPosition() {
        return std::async(std::launch::async, [this] { return device->pollPlaybackTimeWithError(nullptr); }).get();
    }
    bool settled() const { return device->media() && !device->hasPendingPreparation(); }
    // The session ends within 3 s of the clip's end, taken as the moment the window's time
    // reaches the clip's duration: the estimate never runs ahead of the renderer, which counts
    // whole seconds. How soon the renderer starts depends on the machine, so only the end is
    // timed.
    void expectEndOfTheClip() {
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return info()->currentTime >= 2.95 || info()->activePlayerDevice == nullptr; }, 60s))
            << info()->currentTime;
        const auto end = Clock::now();
        ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activePlayerDevice == nullptr; }, 10s))
            << "the session did not end; time " << info()->currentTime;
        EXPECT_LT(seconds(Clock::now() - end), 3.0);
        EXPECT_LE(info()->currentTime, 3.0) << "the time never passes the clip's duration";
    }
    // Opens the server's movie as the files library hands it over (a file item over the
    // server's file): the controller fetches the server's subtitles, and the window shows
    // their caption.
    std::shared_ptr<qvtest::RecordingPlayer> openMovie() {
        auto p = openPlaying(QVFileItem::itemWithFile(movieFile));
        const auto active = info() && info()->media ? info()->media->activeSubtitles() : nullptr;
        EXPECT_TRUE(active && active->URL() == subtitlesURL) << (active ? active->URL().toString().toStdString() : "none");
        if (active) {
            std::optional<QVCaptionList> captions;
            QVSubtitlesParser::decodeSubtitles(active, [&](const auto& decoded, const auto&) { captions = decoded; });
            EXPECT_TRUE(qvtest::waitUntil([&] { return captions.has_value(); }));
            EXPECT_TRUE(captions && !captions->isEmpty() && captions->front().plainText() == u"Hello"_s);
        }
        return p;
    }

    std::shared_ptr<UPNPMediaRendererDevice> renderer;
    std::shared_ptr<UPNPMediaServerDevice> server;
    std::shared_ptr<QVUPNPPlayerDevice> device;
    std::shared_ptr<QVUPNPFile> movieFile;
    QUrl movieURL, subtitlesURL;
};

TEST_F(UPNPPlayerDevicePeers, CastsPlaysPausesSeeksAndEndsOnTheRealRenderer) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    discover();
    if (HasFatalFailure())
        return;
    device = std::make_shared<QVUPNPPlayerDevice>(renderer);
    controller->setPlayerDevicesSource([this] { return QVPlayersController::DeviceList{device}; });
    auto p = openMovie();
    ASSERT_TRUE(p);

    // First cast: settled (by the renderer's URI event, or by the read-back after the wait
    // when the event does not come: on a loaded machine this renderer once sent none for a
    // first cast), played to the end of the clip. That the events alone settle a cast is
    // the layouts' test below.
    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled(); }, 5s));
    // The renderer holds the document it was given, subtitles included.
    const QString metaData = std::async(std::launch::async, [this] {
                                 QString uri, meta;
                                 renderer->AVTransportService()->mediaInfoWithInstanceID(
                                     0, nullptr, nullptr, &uri, &meta, nullptr, nullptr, nullptr, nullptr, nullptr);
                                 return meta;
                             }).get();
    const QString srt = subtitlesURL.toString(QUrl::FullyEncoded);
    EXPECT_TRUE(metaData.contains(u"pv:subtitleFileType=\"SRT\" pv:subtitleFileUri=\""_s + srt + u"\""_s))
        << metaData.toStdString();
    EXPECT_TRUE(metaData.contains(u"<dc:title>"_s + movieFile->basename() + u"</dc:title>"_s)) << metaData.toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activeDeviceIsPlaying; }, 5s));
    const auto played = Clock::now();
    EXPECT_TRUE(qvtest::waitUntil([&] { return info()->currentTime > 0.5; }, 30s)) << info()->currentTime;
    EXPECT_TRUE(qvtest::waitUntil([&] { return std::abs(info()->duration - 3.0) < 0.2; }, 30s)) << info()->duration;
    expectEndOfTheClip();
    // The clip's 3 s, plus however long the renderer takes to open the stream.
    EXPECT_GT(seconds(Clock::now() - played), 2.5);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u" / "_s).toStdString();

    // Cast again from the start once the renderer has let the clip go: pause holds, seek to 2 s.
    controller->playerDidUpdateTime(p, 0);
    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled(); }, 6s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activeDeviceIsPlaying; }, 5s));
    controller->playerDidTogglePlaybackState(p);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !info()->activeDeviceIsPlaying; }, 5s));
    const double held = rendererPosition();
    qvtest::spinEventLoop(600ms);
    EXPECT_NEAR(rendererPosition(), held, 0.05) << "the renderer holds its position while paused";

    std::optional<platform::Error> seekError{platform::Error(u"pending"_s, 1)};
    device->seekToTime(2, [&](const std::optional<platform::Error>& error) { seekError = error; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !seekError || seekError->domain() != u"pending"_s; }, 5s));
    EXPECT_FALSE(seekError) << seekError->localizedDescription().toStdString();
    // A renderer that had opened the clip shows the place while paused. One that had not
    // (under load it took 19 s to start playing the clip it was given; the track length it
    // reports meanwhile can be the last clip's) answers the seek and drops it: the device
    // seeks there again once Play has the renderer's clock running, then it pauses there.
    // That the device does so is the fake renderer's test; here, the renderer gets there.
    if (!qvtest::waitUntil([&] { return std::abs(rendererPosition() - 2.0) < 0.3; }, 15s)) {
        controller->playerDidTogglePlaybackState(p);
        EXPECT_TRUE(qvtest::waitUntil([&] { return rendererPosition() >= 1.7; }, 30s)) << rendererPosition();
        controller->playerDidTogglePlaybackState(p);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !info()->activeDeviceIsPlaying; }, 5s));
    }

    // Choosing the renderer again stops it and casts the same URL, which it still holds and
    // so does not event: the read-back settles the preparation.
    // From 2.5 s: the device seeks there once the renderer's clock is seen to run (this
    // renderer drops a seek made before, and counts whole seconds, so that comes a second or
    // two after Play); the clip then plays to its end without an error.
    controller->playerDidUpdateTime(p, 2.5);
    const auto again = Clock::now();
    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(qvtest::waitUntil([&] { return device->hasPendingPreparation(); }, 3s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled(); }, 6s));
    EXPECT_LT(seconds(Clock::now() - again), 3.5);
    ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activeDeviceIsPlaying; }, 5s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activePlayerDevice == nullptr; }, 8s));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u" / "_s).toStdString();
}

// On a network whose default route does not lead to the renderer (none at all, or one
// through a VPN the renderer cannot reach), its events still reach the device: a preparation
// that only the events can settle settles, and the end of the clip ends the session.
// The clip's end is taken as the moment the window's time reaches the clip's duration: the
// estimate never runs ahead of the renderer, which counts whole seconds.
class UPNPPlayerDevicePeersLayouts : public UPNPPlayerDevicePeers, public ::testing::WithParamInterface<const char*> {};

TEST_P(UPNPPlayerDevicePeersLayouts, SettlesByEventsAndEndsWithTheClip) {
    if (!qvtest::insideUPnPNamespace()) {
        qvtest::handOverToUPnPNamespace(true, {u"--layout"_s, QString::fromLatin1(GetParam())});
        return;
    }
    discover();
    if (HasFatalFailure())
        return;
    QVUPNPPlayerDevice::Options options;
    options.settleWait = 60s; // no read-back: only the renderer's events settle the preparation
    device = std::make_shared<QVUPNPPlayerDevice>(renderer, options);
    controller->setPlayerDevicesSource([this] { return QVPlayersController::DeviceList{device}; });
    auto p = openMovie();
    ASSERT_TRUE(p);

    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled(); }, 10s)) << "the renderer's events never came";
    ASSERT_TRUE(qvtest::waitUntil([&] { return info()->activeDeviceIsPlaying; }, 10s));
    expectEndOfTheClip();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u" / "_s).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, UPNPPlayerDevicePeersLayouts, ::testing::Values("no-default-route", "vpn"),
                         [](const auto& info) { return std::string(info.param == std::string("vpn") ? "Vpn" : "NoDefaultRoute"); });

} // namespace
