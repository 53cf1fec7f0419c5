// The renderer device against the fake renderer: preparation and its settling, transport,
// seek retries, volume, capabilities and the renderer's events.

#include "UPNPPlayerDeviceSupport.h"

#include "Netvane/UPNPError.h"
#include "tests/Netvane/NetvaneTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace castingtest;

namespace {

const QByteArray AVTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
const QByteArray RenderingType = "urn:schemas-upnp-org:service:RenderingControl:1";
// The query holds an ampersand, so the plain form here and the escaped form below differ. Events
// handed straight to the device take the plain form; bodies and replies on the wire take the
// escaped one.
const QString MovieURL = u"http://127.0.0.1:9/movie.mp4?a=1&b=2"_s;
const QByteArray MovieURLInXML = "http://127.0.0.1:9/movie.mp4?a=1&amp;b=2";

// Each test calls start first, since the renderer and the device do not exist before it, then
// scripts the fake's replies and checks both the actions the fake received and what the delegate
// heard. The fake's action log grows through the whole test, so a check on one step counts from a
// size or count taken just before it.
class UPNPPlayerDevice : public ::testing::Test {
protected:
    // A device over the fake renderer whose preparations wait `settle` before reading back.
    void start(std::chrono::milliseconds settle = 60s, bool withSetPlayMode = false) {
        // Chosen before the renderer is loaded below, because the loaded description decides
        // whether a preparation sends SetPlayMode.
        fake.useCastingRenderer(withSetPlayMode);
        setTransportStatus("OK");
        renderer = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(netvanetest::loadedRenderer(fake));
        ASSERT_TRUE(renderer);
        QVUPNPPlayerDevice::Options options;
        // The default of 60 s outlasts the waits of these tests, so with it a preparation settles
        // by an event or not at all. Tests of the read-back pass a short wait instead.
        options.settleWait = settle;
        device = std::make_shared<QVUPNPPlayerDevice>(renderer, options);
        device->setPlayerDelegate(delegate);
    }
    void setTransportStatus(const QByteArray& status) {
        // The state is STOPPED whatever the status, so only the status differs between callers. A
        // preparation asks for this reply first, so it has to be set before the preparation
        // begins.
        fake.setActionResponse("GetTransportInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                       AVTransportType, "GetTransportInfo",
                                                       {{"CurrentTransportState", "STOPPED"},
                                                        {"CurrentTransportStatus", status},
                                                        {"CurrentSpeed", "1"}}));
    }
    void setCurrentURI(const QByteArray& uri, const QByteArray& duration = {}) {
        // Callers pass the URI already escaped for XML. With the default empty duration the
        // renderer names its media but not how long it lasts.
        fake.setActionResponse("GetMediaInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                   AVTransportType, "GetMediaInfo",
                                                   {{"NrTracks", "1"}, {"MediaDuration", duration}, {"CurrentURI", uri}}));
    }
    // Prepares and waits until the preparation is sent and pending.
    void prepare(Completion& completion, const std::shared_ptr<QVMedia>& media = castMedia(MovieURL)) {
        // Counted first, so that a second preparation in the same test waits for its own
        // SetAVTransportURI and not for the one sent earlier.
        const auto before = fake.soapActions().count(u"SetAVTransportURI"_s);
        device->prepareToPlayWithMedia(media, completion.block());
        ASSERT_TRUE(qvtest::waitUntil([&] {
            // A preparation that completes at once also ends the wait. Otherwise three things must
            // hold: the pending flag alone could belong to an earlier preparation, so the media
            // has to be this very object and the action has to have reached the fake.
            return completion.count > 0 ||
                   (device->hasPendingPreparation() && device->media() == media &&
                    fake.soapActions().count(u"SetAVTransportURI"_s) > before);
        }));
    }
    // Prepares and settles the preparation with the renderer's event.
    void prepareSettled(const std::shared_ptr<QVMedia>& media = castMedia(MovieURL)) {
        Completion completion;
        // The preparation must be pending before the event below, since it is the event that names
        // the media's URI which completes it.
        prepare(completion, media);
        device->UPnPEventEvents(*renderer->AVTransportService(),
                                {{u"AVTransportURI"_s, media->contentURL().toString(QUrl::FullyEncoded)}});
        // Checked without a wait, because the event is handled within the call above.
        ASSERT_EQ(completion.count, 1);
        ASSERT_FALSE(completion.error);
    }
    // Hands the events to the device without the network, so their effect can be checked on the
    // next line. The service does not count them as received events, which the test of the poll
    // without events relies on.
    void event(const UPNPEventMap& events) { device->UPnPEventEvents(*renderer->AVTransportService(), events); }

    qvtest::FakeUPnPDevice fake;
    std::shared_ptr<UPNPMediaRendererDevice> renderer;
    std::shared_ptr<QVUPNPPlayerDevice> device;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(UPNPPlayerDevice, WithoutSetPlayModeAPreparationSeedsStopsSetsAndReadsBackOnlyAfterTheWait) {
    start(300ms);
    // The read-back compares this URI with the media's, so it has to match for the preparation to
    // succeed.
    setCurrentURI(MovieURLInXML);
    Completion completion;
    // Taken before the request, so the measured time includes the actions sent ahead of the wait.
    // That is enough for a lower bound of 300 ms.
    const auto began = std::chrono::steady_clock::now();
    prepare(completion);
    // The transport status is read first, the renderer is stopped next, and only then is it given
    // the new URI. GetMediaInfo is absent, as the wait is still running.
    EXPECT_EQ(fake.soapActions(), (QStringList{u"GetTransportInfo"_s, u"Stop"_s, u"SetAVTransportURI"_s}));
    EXPECT_EQ(completion.count, 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return completion.count == 1; }, 3s));
    EXPECT_GE(*completion.at - began, 300ms);
    EXPECT_FALSE(completion.error) << completion.description().toStdString();
    // The read-back is the last action sent: nothing follows it once it has settled the
    // preparation.
    EXPECT_EQ(fake.soapActions().last(), u"GetMediaInfo"_s);
    EXPECT_TRUE(device->isObservingDevice());
    // The document travels escaped once more inside the SOAP argument.
    const QByteArray body = fake.lastCall("SetAVTransportURI").body;
    // The URI is a plain argument and is escaped once. The title sits inside a document that is
    // itself an argument, so its ampersand is escaped when the document is built and the resulting
    // entity is escaped again for SOAP.
    EXPECT_TRUE(body.contains("<CurrentURI>" + MovieURLInXML + "</CurrentURI>")) << body.constData();
    EXPECT_TRUE(body.contains("&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;")) << body.constData();
}

TEST_F(UPNPPlayerDevice, ReadBackFailsWhenTheRendererHoldsAnotherURIOrReportedAnError) {
    // Success takes both the right URI and an OK status: the second case breaks only the URI, the
    // third only the status.
    struct Case {
        QByteArray currentURI;
        QByteArray status;
        bool fails;
    } cases[] = {{MovieURLInXML, "OK", false}, {"http://127.0.0.1:9/other.mp4", "OK", true}, {MovieURLInXML, "ERROR_OCCURRED", true}};
    // A short wait, as each of the three cases has to sit through it before its read-back.
    start(50ms);
    // All cases run on one device, so this also shows that a failed read-back does not keep a
    // later preparation from starting.
    for (const auto& c : cases) {
        // Both replies are set before the preparation, which reads the status at its start and the
        // URI at its end.
        setCurrentURI(c.currentURI);
        setTransportStatus(c.status);
        Completion completion;
        device->prepareToPlayWithMedia(castMedia(MovieURL), completion.block());
        ASSERT_TRUE(qvtest::waitUntil([&] { return completion.count == 1; }, 3s)) << c.currentURI.constData();
        EXPECT_EQ(completion.error.has_value(), c.fails) << c.currentURI.constData() << " " << c.status.constData();
        if (c.fails) {
            EXPECT_EQ(completion.description(), u"An error ocurred."_s);
        }
    }
}

TEST_F(UPNPPlayerDevice, ANewPreparationOrAStopEndsTheWait) {
    start(300ms);
    // The renderer names the second URI. The first preparation's media would not match it, so the
    // second one's success shows that the read-back was made for the newer media.
    setCurrentURI("http://127.0.0.1:9/b.mp4");
    Completion first, second;
    prepare(first);
    prepare(second, castMedia(u"http://127.0.0.1:9/b.mp4"_s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return second.count == 1; }, 3s));
    EXPECT_FALSE(second.error);
    // 400 ms outlasts the first preparation's own 300 ms wait, so a timer left running would show
    // itself here.
    qvtest::spinEventLoop(400ms);
    // A preparation that is replaced is dropped without a word: its completion is called neither
    // with success nor with an error.
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(fake.soapActions().count(u"GetMediaInfo"_s), 1);

    Completion third, stopped;
    prepare(third);
    // Stopped while the preparation is still pending, so its wait has yet to run out.
    device->stopWithCompletion(stopped.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return stopped.count == 1; }));
    EXPECT_EQ(delegate->calls.last(), u"stop:-"_s);
    // Again longer than the 300 ms wait. The stop has its own completion and tells the delegate,
    // but the abandoned preparation hears nothing and the count of read-backs stays at the earlier
    // one.
    qvtest::spinEventLoop(500ms);
    EXPECT_EQ(third.count, 0);
    EXPECT_EQ(fake.soapActions().count(u"GetMediaInfo"_s), 1);
}

TEST_F(UPNPPlayerDevice, SetPlayModeIsSentWhenDescribedAndItsFailureEndsThePreparation) {
    // This renderer's description lists SetPlayMode, which the default one does not.
    start(60s, true);
    Completion completion;
    prepare(completion);
    EXPECT_EQ(fake.soapActions(),
              (QStringList{u"GetTransportInfo"_s, u"Stop"_s, u"SetPlayMode"_s, u"SetAVTransportURI"_s}));
    EXPECT_TRUE(fake.lastCall("SetPlayMode").body.contains("<NewPlayMode>NORMAL</NewPlayMode>"));

    // Held for comparison: a preparation that fails before it sends the URI has to leave the
    // device with the media it had.
    auto previous = device->media();
    fake.setActionResponse("SetPlayMode", qvtest::FakeUPnPDevice::faultResponse(712, "Play mode not supported"));
    Completion failed;
    device->prepareToPlayWithMedia(castMedia(u"http://127.0.0.1:9/b.mp4"_s), failed.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return failed.count == 1; }));
    // The one call is the first preparation's. The fault on SetPlayMode ended the second before it
    // reached SetAVTransportURI.
    EXPECT_EQ(fake.soapActions().count(u"SetAVTransportURI"_s), 1);
    EXPECT_EQ(device->media(), previous);
}

TEST_F(UPNPPlayerDevice, AFailedSetAVTransportURICompletesOnceAndLeavesMediaAndPendingPreparation) {
    start();
    Completion first;
    const auto media = castMedia(MovieURL);
    prepare(first, media);
    // Set only after the first preparation went through, so the fault meets the second one alone.
    fake.setActionResponse("SetAVTransportURI", qvtest::FakeUPnPDevice::faultResponse(714, "Illegal MIME-type"));
    Completion second;
    device->prepareToPlayWithMedia(castMedia(u"http://127.0.0.1:9/b.mp4"_s), second.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return second.count == 1; }));
    // Leaves time for a second call of the completion, which the count below would show as 2.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(second.count, 1);
    ASSERT_TRUE(second.error);
    // The device's error wraps the renderer's fault, so the UPnP code 714 is read from the
    // underlying error.
    ASSERT_TRUE(UPNPUnderlyingError(*second.error));
    EXPECT_EQ(UPNPUnderlyingError(*second.error)->code(), 714);
    // The media changes only when the renderer accepts the URI. After the fault the first media is
    // still current, its preparation still pends and its completion has not been called.
    EXPECT_EQ(device->media(), media);
    EXPECT_TRUE(device->hasPendingPreparation());
    EXPECT_EQ(first.count, 0);
    // The earlier preparation is still the one the renderer's event settles.
    event({{u"AVTransportURI"_s, MovieURL}});
    EXPECT_EQ(first.count, 1);
    EXPECT_FALSE(first.error);
}

TEST_F(UPNPPlayerDevice, APreparationSettlesFromTheRenderersEventOnTheWire) {
    start(60s);
    Completion completion;
    prepare(completion);
    // Sent from another thread because the call returns only with the HTTP status, while this
    // thread has to run the event loop for the preparation to settle.
    auto sent = std::async(std::launch::async, [&] {
        return fake.sendEvent("/event/avtransport",
                              qvtest::FakeUPnPDevice::lastChange("urn:schemas-upnp-org:metadata-1-0/AVT/",
                                                                 {{"TransportState", "STOPPED"},
                                                                  {"AVTransportURI", MovieURLInXML}}));
    });
    // Waited for before sent.get(), which would block this thread and its event loop.
    EXPECT_TRUE(qvtest::waitUntil([&] { return completion.count == 1; }, 3s));
    EXPECT_EQ(sent.get(), 200);
    EXPECT_FALSE(completion.error);
    // With the wait at 60 s the event alone settled the preparation, so no read-back was made.
    EXPECT_FALSE(fake.soapActions().contains(u"GetMediaInfo"_s));
}

TEST_F(UPNPPlayerDevice, WithoutMediaResumePauseStopAndSeekSendNothing) {
    start();
    Completion resume, pause, stop, seek;
    // No preparation came before, so there is no media. Each request still has to call its
    // completion, or a caller waiting for it would hang.
    device->resumeWithCompletion(resume.block());
    device->pauseWithCompletion(pause.block());
    device->stopWithCompletion(stop.block());
    device->seekToTime(10, seek.block());
    // The wait covers all four at once, as nothing here fixes the order in which they complete.
    ASSERT_TRUE(qvtest::waitUntil([&] { return resume.count + pause.count + stop.count + seek.count == 4; }));
    for (const auto* c : {&resume, &pause, &stop, &seek})
        EXPECT_FALSE(c->error);
    EXPECT_TRUE(fake.soapActions().isEmpty()) << fake.soapActions().join(u' ').toStdString();
    EXPECT_TRUE(delegate->calls.isEmpty());
}

TEST_F(UPNPPlayerDevice, SeekRetries701FiveTimesAndANegativeTimeSendsNothing) {
    start();
    prepareSettled();
    fake.setActionResponse("Seek", qvtest::FakeUPnPDevice::faultResponse(701, "Transition not available"));
    // The size serves as an index into the logs: mid(before) below holds just what was sent after
    // this point.
    const auto before = fake.soapCalls().size();
    Completion negative;
    // A negative time is answered with success and ignored. The unchanged log size below shows
    // that not one action went out.
    device->seekToTime(-1, negative.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return negative.count == 1; }));
    EXPECT_FALSE(negative.error);
    EXPECT_EQ(fake.soapCalls().size(), before);

    Completion seek;
    device->seekToTime(65.7, seek.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return seek.count == 1; }));
    ASSERT_TRUE(seek.error);
    EXPECT_EQ(UPNPUnderlyingError(*seek.error)->code(), 701);
    const auto actions = fake.soapActions().mid(before);
    // One first attempt and five retries make six. After the last 701 the fault goes to the
    // completion.
    EXPECT_EQ(actions, QStringList(6, u"Seek"_s));
    const auto times = fake.soapCallTimes().mid(before);
    // Starts at 1 to compare each attempt with the one before it: six attempts give five gaps of
    // at least 10 ms.
    for (qsizetype i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 10ms);
    const QByteArray body = fake.lastCall("Seek").body;
    // 65.7 s is one minute and 5.7 s. The fraction is cut, not rounded, which gives 00:01:05.
    EXPECT_TRUE(body.contains("<Unit>REL_TIME</Unit><Target>00:01:05</Target>")) << body.constData();
    // Giving up has to clear the seeking state as a success would.
    EXPECT_FALSE(device->isSeeking());
}

// A renderer paused before it has opened the stream (it knows no duration yet) answers a
// seek and drops it: the place is sought again once its clock is seen to run after Play.
// One that knows its duration has taken the seek, which is not repeated.
TEST_F(UPNPPlayerDevice, ASeekWhilePausedBeforeTheStreamIsOpenIsSoughtAgainOnceTheClockRuns) {
    start();
    prepareSettled();
    // A zero track duration stands for a stream that is not open yet, so two seeks are expected;
    // with 3 s known the first seek counts as taken. The second round goes on with the same device
    // and media, which the first left playing.
    for (const auto& [duration, seeks] : {std::pair<QByteArray, int>{"0:00:00", 2}, {"0:00:03", 1}}) {
        SCOPED_TRACE(duration.constData());
        // With no media duration the device has only the track's duration, set below, to go by.
        setCurrentURI(MovieURLInXML, "");
        const auto position = [&](const QByteArray& time) {
            fake.setActionResponse("GetPositionInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                          AVTransportType, "GetPositionInfo",
                                                          {{"TrackDuration", duration}, {"TrackURI", MovieURLInXML},
                                                           {"RelTime", time}}));
        };
        // The clock stands at zero, so nothing yet looks like a running renderer.
        position("0:00:00");
        Completion paused;
        device->pauseWithCompletion(paused.block());
        ASSERT_TRUE(qvtest::waitUntil([&] { return paused.count == 1; }));
        // Taken after the pause and before the seek, so both counts below cover this round's seeks
        // alone.
        const auto before = fake.soapCalls().size();
        Completion sought;
        device->seekToTime(2, sought.block());
        ASSERT_TRUE(qvtest::waitUntil([&] { return sought.count == 1; }));
        EXPECT_FALSE(sought.error);
        // While paused the seek goes out once and succeeds, whether or not the duration is known.
        // The difference shows only after Play.
        EXPECT_EQ(fake.soapActions().mid(before).count(u"Seek"_s), 1);

        // From here on a position poll finds the clock past zero, the sign that the renderer is
        // running.
        position("0:00:01");
        Completion resumed;
        device->resumeWithCompletion(resumed.block());
        ASSERT_TRUE(qvtest::waitUntil([&] { return resumed.count == 1; }));
        // Baseline for the round without a second seek. Its wait ends when the count exceeds ran +
        // 2, that is after at least three more position reads, each of which could have set off
        // the seek.
        const auto ran = fake.soapActions().count(u"GetPositionInfo"_s);
        if (seeks == 2)
            EXPECT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().mid(before).count(u"Seek"_s) == 2; }, 30s))
                << "the seek the renderer dropped was not sought again";
        else // ticks of the running clock, and no seek
            ASSERT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().count(u"GetPositionInfo"_s) > ran + 2; }, 30s));
        EXPECT_EQ(fake.soapActions().mid(before).count(u"Seek"_s), seeks);
        // The last seek names 2 s in both rounds, so the repeated one goes to the place first
        // asked for.
        EXPECT_TRUE(fake.lastCall("Seek").body.contains("<Target>00:00:02</Target>"));
    }
}

TEST_F(UPNPPlayerDevice, ARendererWithoutARelTimeUnitCannotSeek) {
    // The unit is removed before the renderer is loaded, as its service description is what tells
    // the device how it may seek. This test therefore builds the renderer and the device itself
    // instead of calling start.
    fake.setDocument("/avtransport.xml", qvtest::FakeUPnPDevice::fixture(u"renderer-avtransport.xml"_s)
                                             .replace("<allowedValue>REL_TIME</allowedValue>", ""));
    setTransportStatus("OK");
    renderer = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(netvanetest::loadedRenderer(fake));
    device = std::make_shared<QVUPNPPlayerDevice>(renderer);
    prepareSettled();
    const auto before = fake.soapCalls().size();
    Completion seek;
    device->seekToTime(3, seek.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return seek.count == 1; }));
    // The refusal is an error that names the renderer, unlike a negative time, which is passed
    // over with success.
    EXPECT_EQ(seek.description(), renderer->friendlyName() + u" does not support seeking."_s);
    EXPECT_EQ(fake.soapCalls().size(), before);
}

TEST_F(UPNPPlayerDevice, VolumeScalesWithTheRangeAndIsClampedAndCapabilitiesAreThree) {
    start();
    fake.setActionResponse("GetVolume",
                           qvtest::FakeUPnPDevice::actionResponse(RenderingType, "GetVolume", {{"CurrentVolume", "25"}}));
    // No volume is negative, so -1 marks that the reply has not come yet.
    float volume = -1;
    device->volumeWithCompletion([&](float v, const std::optional<platform::Error>& error) {
        EXPECT_FALSE(error);
        volume = v;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return volume >= 0; }));
    // The renderer's 25 is a share of its range, here up to 100, so it becomes 0.25.
    EXPECT_FLOAT_EQ(volume, 0.25f);

    // 0.999 scales to 99.9 and is cut to 99. Values outside 0 to 1 are brought to the nearer end:
    // -0.5 sends 0 and 7 sends 100.
    for (const auto& [asked, sent] : {std::pair{0.999f, "99"}, {-0.5f, "0"}, {0.5f, "50"}, {7.0f, "100"}}) {
        Completion set;
        device->setVolume(asked, set.block());
        ASSERT_TRUE(qvtest::waitUntil([&] { return set.count == 1; }));
        EXPECT_TRUE(fake.lastCall("SetVolume").body.contains(QByteArray("<DesiredVolume>") + sent + "</DesiredVolume>"))
            << asked;
    }
    // Zero means not answered yet, which works because the expected value is not zero.
    quint64 capabilities = 0;
    device->capabilitiesWithCompletion([&](quint64 c, const std::optional<platform::Error>&) { capabilities = c; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return capabilities != 0; }));
    EXPECT_EQ(capabilities, 3u);
}

TEST_F(UPNPPlayerDevice, PlayTellsTheDelegateBeforeTheResumeCompletionAndAStartTimeIsSoughtTo) {
    start();
    prepareSettled();
    // Starts at -1 so that a completion that never ran cannot be taken for one that ran before the
    // delegate was told.
    int heardBeforeCompletion = -1;
    bool resumed = false;
    device->resumeWithCompletion([&](const std::optional<platform::Error>& error) {
        EXPECT_FALSE(error);
        // Counted inside the completion, the only place where the order of the two calls can be
        // seen.
        heardBeforeCompletion = int(delegate->calls.count(u"play"_s));
        resumed = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return resumed; }));
    EXPECT_EQ(heardBeforeCompletion, 1);
    EXPECT_TRUE(device->isPlaying());

    // The start time is sought to once the renderer's clock is seen to run.
    fake.setActionResponse("GetPositionInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                  AVTransportType, "GetPositionInfo", {{"RelTime", "0:00:00.500"}}));
    // A start at 12.4 s needs one seek, a start at 0.5 s none. The renderer's clock reads 0.5 s
    // throughout, so it counts as running in both rounds.
    for (const auto& [start, seeks] : {std::pair{12.4, 1}, {0.5, 0}}) {
        const auto before = fake.soapCalls().size();
        Completion started;
        device->startPlayingAtPlaybackTime(start, started.block());
        ASSERT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().mid(before).count(u"Play"_s) == 1; }));
        // A seek that is due can be waited for. That none is sent can only be shown by letting the
        // polls run for a while.
        if (seeks) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().mid(before).contains(u"Seek"_s); }));
        } else {
            qvtest::spinEventLoop(500ms); // ticks of the running clock, and no seek
        }
        // Gives a repeated seek time to arrive, so the count below is exact and not just a
        // minimum.
        qvtest::spinEventLoop(50ms);
        EXPECT_EQ(fake.soapActions().mid(before).count(u"Seek"_s), seeks) << start;
        // The completion is not called when playback starts and the place is sought. The fault on
        // Play below is what brings it an error.
        EXPECT_EQ(started.count, 0);
    }
    // The second round sent no seek, so the last one is still that of 12.4 s, cut to whole
    // seconds.
    EXPECT_TRUE(fake.lastCall("Seek").body.contains("<Target>00:00:12</Target>"));

    fake.setActionResponse("Play", qvtest::FakeUPnPDevice::faultResponse(501, "Action failed"));
    Completion failed;
    device->startPlayingAtPlaybackTime(3, failed.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return failed.count == 1; }));
    EXPECT_TRUE(failed.error);
    // A refused Play leaves nothing running: the device is not playing and no longer observes the
    // renderer.
    EXPECT_FALSE(device->isPlaying());
    EXPECT_FALSE(device->isObservingDevice());
}

// The steps share one device, and each starts from the state the one before it left. Moving or
// removing a step changes what the later ones test.
TEST_F(UPNPPlayerDevice, EventTable) {
    start();
    prepareSettled();
    event({{u"TransportState"_s, u"PLAYING"_s}});
    EXPECT_EQ(delegate->calls, QStringList{u"play"_s});
    EXPECT_TRUE(device->isPlaying());

    // STOPPED that arrives together with a TransportStatus does not end the session. The same
    // state on its own, in the next event, does.
    event({{u"TransportState"_s, u"STOPPED"_s}, {u"TransportStatus"_s, u"OK"_s}});
    EXPECT_TRUE(device->isPlaying());
    event({{u"TransportState"_s, u"STOPPED"_s}});
    EXPECT_FALSE(device->isPlaying());
    // The end of playback drops the media as well, so the steps below have to prepare again before
    // they can test errors.
    EXPECT_EQ(device->media(), nullptr);
    EXPECT_EQ(delegate->calls.last(), u"stop:-"_s);
    EXPECT_FALSE(device->isObservingDevice());
    // With the session over, another STOPPED, an unknown state and a volume sent through this
    // service must all pass without a call to the delegate.
    const auto heard = delegate->calls.size();
    event({{u"TransportState"_s, u"STOPPED"_s}});
    event({{u"TransportState"_s, u"BOGUS"_s}, {u"Volume"_s, u"12"_s}});
    EXPECT_EQ(delegate->calls.size(), heard);

    // Durations: the track's when it has one, positive and finite only.
    const struct {
        QString track, media;
        // No value means that the delegate must not be told a duration at all.
        std::optional<double> told;
    } durations[] = {{u"0:00:00"_s, u"1:30:00"_s, std::nullopt},
                     {u""_s, u"1:30:00"_s, 5400.0},
                     {u"0:00:03.500"_s, u""_s, 3.5},
                     {u"garbage"_s, u"1:00:00"_s, std::nullopt},
                     {u"-1:00:00"_s, u""_s, std::nullopt}};
    // A track duration that is present wins even when it is of no use: zero and garbage do not
    // fall back to the media's. Only the empty one does, and 1:30:00 gives 5400 s.
    for (const auto& d : durations) {
        delegate->durations.clear();
        event({{u"CurrentTrackDuration"_s, d.track}, {u"CurrentMediaDuration"_s, d.media}});
        // Compared as std::vector: Qt's own comparison of empty lists trips UBSan.
        const std::vector<double> told(delegate->durations.cbegin(), delegate->durations.cend());
        EXPECT_EQ(told, d.told ? std::vector<double>{*d.told} : std::vector<double>{}) << d.track.toStdString();
    }

    // An error outside a preparation stops with it; the media and observing stay.
    prepareSettled();
    // Clears what the preparation and the durations left behind, so the whole list can be
    // compared.
    delegate->calls.clear();
    // The event carries an error and a duration. The list below holds the stop alone, so the
    // duration is not passed on once the error is seen.
    event({{u"TransportStatus"_s, u"ERROR_OCCURRED"_s}, {u"CurrentTrackDuration"_s, u"0:01:00"_s}});
    EXPECT_EQ(delegate->calls, QStringList{u"stop:An error ocurred."_s});
    EXPECT_NE(device->media(), nullptr);
    EXPECT_TRUE(device->isObservingDevice());

    // An error during a preparation fails it, and the delegate hears nothing.
    Completion pending;
    setTransportStatus("OK");
    prepare(pending);
    // The preparation may have reached the delegate itself, so the list is emptied before the
    // event under test.
    delegate->calls.clear();
    event({{u"TransportStatus"_s, u"ERROR_OCCURRED"_s}});
    // The completion runs within the event, so the failure is there at once, without the
    // read-back.
    EXPECT_EQ(pending.count, 1);
    EXPECT_EQ(pending.description(), u"An error ocurred."_s);
    EXPECT_TRUE(delegate->calls.isEmpty());

    // A URI event settles a preparation once an earlier event stored "OK".
    Completion later;
    prepare(later);
    // A status alone settles nothing, and neither does another media's URI, which also does not
    // fail the preparation. Only the URI that was asked for completes it.
    event({{u"TransportStatus"_s, u"OK"_s}});
    EXPECT_EQ(later.count, 0);
    event({{u"AVTransportURI"_s, u"http://127.0.0.1:9/other.mp4"_s}});
    EXPECT_EQ(later.count, 0);
    event({{u"AVTransportURI"_s, MovieURL}});
    EXPECT_EQ(later.count, 1);
    EXPECT_FALSE(later.error);
}

// The renderer's PLAYING event for the start of a cast travels on its own connection and
// can reach this host after the Pause that followed was answered: the device then takes
// itself as playing again, and the PAUSED_PLAYBACK event that comes next must say it is
// not, or the session shows a renderer playing that is paused. A pause the device already
// knew of is not told again.
TEST_F(UPNPPlayerDevice, APausedEventAfterTheDeviceTookItselfAsPlayingIsTold) {
    start();
    prepareSettled();
    Completion paused;
    device->pauseWithCompletion(paused.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return paused.count == 1; }));
    ASSERT_FALSE(paused.error) << paused.description().toStdString();
    // The answer to the Pause is enough for this; no event has said so yet.
    EXPECT_FALSE(device->isPlaying());

    event({{u"TransportState"_s, u"PLAYING"_s}}); // late
    EXPECT_EQ(delegate->calls.last(), u"play"_s);
    event({{u"TransportState"_s, u"PAUSED_PLAYBACK"_s}});
    EXPECT_EQ(delegate->calls.last(), u"pause"_s) << delegate->calls.join(u", "_s).toStdString();
    EXPECT_FALSE(device->isPlaying());

    // Emptied so that any call at all shows. The device already knows that it is paused, so the
    // repeated event has nothing to tell.
    delegate->calls.clear();
    event({{u"TransportState"_s, u"PAUSED_PLAYBACK"_s}});
    EXPECT_TRUE(delegate->calls.isEmpty()) << delegate->calls.join(u", "_s).toStdString();
}

// A renderer whose events never reach this host (its CALLBACK unreachable): the time it is
// estimated at stops at the media's end, and the position poll reads the transport state, so
// the end of the media still ends the session. A STOPPED read before any PLAYING (the
// renderer still opening the stream) is not the end.
TEST_F(UPNPPlayerDevice, WithoutEventsThePollSeesTheEndAndTheTimeStopsAtTheDuration) {
    start();
    prepareSettled();
    // The event that settled the preparation was handed straight to the device, so the service has
    // received none and the poll has to read the state itself.
    ASSERT_FALSE(renderer->AVTransportService()->hasReceivedEvents());
    // The media lasts 2 s while the renderer's clock, set below, stays at 1 s. The time can
    // therefore reach 2 s only through the device's own estimate.
    setCurrentURI(MovieURLInXML, "0:00:02");
    fake.setActionResponse("GetPositionInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                  AVTransportType, "GetPositionInfo", {{"RelTime", "0:00:01"}}));
    const auto transportState = [&](const QByteArray& state) {
        fake.setActionResponse("GetTransportInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                       AVTransportType, "GetTransportInfo",
                                                       {{"CurrentTransportState", state},
                                                        {"CurrentTransportStatus", "OK"}}));
    };
    transportState("STOPPED");
    Completion resumed;
    device->resumeWithCompletion(resumed.block());
    // The preparation already asked once, so the second request is the first one made by the poll.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().count(u"GetTransportInfo"_s) >= 2; }));
    EXPECT_TRUE(device->isPlaying()) << "STOPPED before PLAYING is the renderer opening the stream";

    // Once the estimate has reached the duration the poll still reads the renderer's state:
    // a read counted after that point (not one already on its way when the state changed)
    // comes, then STOPPED ends the session. No time reported on the way passes the duration.
    transportState("PLAYING");
    // The exact comparison holds because the estimate is held at the duration: the last time told
    // is 2.0 itself and not a value just beyond it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate->times.contains(2.0); }))
        << "the estimate never reaches the duration";
    // Taken once the end has been reached, so a larger count proves that the poll goes on reading
    // the state there.
    const auto asked = fake.soapActions().count(u"GetTransportInfo"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().count(u"GetTransportInfo"_s) > asked; }));
    transportState("STOPPED");
    // This STOPPED follows a PLAYING, so it counts as the end and is told without an error.
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate->calls.contains(u"stop:-"_s); }));
    EXPECT_FALSE(device->isPlaying());
    EXPECT_EQ(device->media(), nullptr);
    // Checks every time told during the test. The wait for 2.0 above ensures that the list is not
    // empty.
    EXPECT_LE(*std::max_element(delegate->times.cbegin(), delegate->times.cend()), 2.0);
}

// Once the renderer's events arrive, the polls leave its transport state to them.
TEST_F(UPNPPlayerDevice, WithEventsThePollReadsOnlyThePosition) {
    start();
    prepareSettled();
    // Sent over HTTP, since only an event that arrives on the wire makes the service report that
    // it has received events.
    ASSERT_TRUE(std::async(std::launch::async, [&] {
                    return fake.sendEvent("/event/avtransport",
                                          qvtest::FakeUPnPDevice::lastChange(
                                              "urn:schemas-upnp-org:metadata-1-0/AVT/", {{"TransportState", "STOPPED"}}));
                }).get() == 200);
    ASSERT_TRUE(qvtest::waitUntil([&] { return renderer->AVTransportService()->hasReceivedEvents(); }));
    // The preparation has asked for the transport state already, so the check below is for no
    // further request and not for none.
    const auto asked = fake.soapActions().count(u"GetTransportInfo"_s);
    const auto polls = [&] { return fake.soapActions().count(u"GetPositionInfo"_s); };
    const auto before = polls();
    Completion resumed;
    device->resumeWithCompletion(resumed.block());
    ASSERT_TRUE(qvtest::waitUntil([&] { return polls() > before; }));
    // A state read would follow the position read of the same poll, so it is given time to appear.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(fake.soapActions().count(u"GetTransportInfo"_s), asked);
    EXPECT_TRUE(device->isPlaying());
}

TEST_F(UPNPPlayerDevice, EventsOffTheMainThreadRaise) {
    start();
    auto thrown = std::async(std::launch::async, [&]() -> std::string {
        try {
            // The exception has to be caught on the thread that raised it, so the worker hands its
            // text back as the result.
            event({{u"TransportState"_s, u"PLAYING"_s}});
        } catch (const QVUPNPPlayerDeviceException& exception) {
            return exception.what();
        }
        return {};
    });
    EXPECT_EQ(thrown.get(), "NON_MAIN");
    // The exception comes before any change of state: the PLAYING it carried has left no trace.
    EXPECT_FALSE(device->isPlaying());
}

TEST_F(UPNPPlayerDevice, DurationPollFallsBackToTheTracksDurationOfTheSameURI) {
    start();
    prepareSettled();
    const auto poll = [&] {
        // The poll returns its result directly and so blocks until the renderer answers, hence the
        // worker thread. The error is returned as a flag, to tell an unknown duration from a
        // failed request.
        return std::async(std::launch::async, [&] {
                   std::optional<platform::Error> error;
                   const double seconds = device->pollDurationWithError(&error);
                   return std::pair{seconds, error.has_value()};
               })
            .get();
    };
    setCurrentURI(MovieURLInXML, "0:00:42");
    EXPECT_EQ(poll(), (std::pair{42.0, false}));
    // Without a media duration the track's is taken, as long as the track's URI is that of the
    // media.
    setCurrentURI(MovieURLInXML, "");
    fake.setActionResponse("GetPositionInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                  AVTransportType, "GetPositionInfo",
                                                  {{"TrackDuration", "0:00:03"}, {"TrackURI", MovieURLInXML}, {"RelTime", "0:00:01"}}));
    EXPECT_EQ(poll(), (std::pair{3.0, false}));
    // The renderer now holds something else, so its 42 s are not this media's. The result is -1,
    // for unknown, and no error.
    setCurrentURI("http://127.0.0.1:9/other.mp4", "0:00:42");
    EXPECT_EQ(poll(), (std::pair{-1.0, false}));
    const double time = std::async(std::launch::async, [&] { return device->pollPlaybackTimeWithError(nullptr); }).get();
    // The position comes from another action and is still answered, whatever URI GetMediaInfo
    // names.
    EXPECT_EQ(time, 1.0);
}


// A poll whose first answer comes only after the renderer has left sends nothing more to it:
// neither the position poll's read of the transport state nor the duration poll's fallback
// to the track's duration is begun.
TEST_F(UPNPPlayerDevice, APollAnsweredAfterTheRendererLeftSendsItNothingMore) {
    struct Case {
        QByteArray held; // the poll's first action, answered once the renderer has left
        QList<QPair<QByteArray, QByteArray>> answer;
        // The duration poll compares URIs and so needs prepared media to get as far as its
        // fallback. The position poll is tried without any.
        bool withMedia;
        std::function<double(QVUPNPPlayerDevice&)> poll;
    } cases[] = {
        {"GetPositionInfo", {{"RelTime", "0:00:07"}}, false,
         [](QVUPNPPlayerDevice& d) { return d.pollPlaybackTimeWithError(nullptr); }},
        {"GetMediaInfo", {{"MediaDuration", ""}, {"CurrentURI", MovieURLInXML}}, true,
         [](QVUPNPPlayerDevice& d) { return d.pollDurationWithError(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.constData());
        start(); // a renderer of its own: one that left never comes back
        if (c.withMedia)
            prepareSettled();
        // Shared between this test and the fake's copy of the reply, which may be read while the
        // flag is set.
        auto lifted = std::make_shared<std::atomic_bool>(false);
        auto held = qvtest::FakeUPnPDevice::actionResponse(AVTransportType, c.held, c.answer);
        // The reply stops before the first byte of its body and goes on when the flag is set. That
        // keeps the poll waiting while the renderer leaves.
        held.bytesPerSecond = 1000;
        held.pauseBodyAfter = 0;
        held.paceLifted = lifted;
        fake.setActionResponse(c.held, held);
        // Counted after the preparation, so only the poll's own request can satisfy the wait
        // below.
        const qsizetype before = fake.soapCalls().size();
        auto polled = std::async(std::launch::async, [&] { return c.poll(*device); });
        // Kept in a variable and asserted only after the reply is let go. Returning here would
        // destroy the future, whose destructor waits for a poll that is still held up.
        const bool arrived =
            qvtest::waitUntil([&] { return fake.soapActions().mid(before).contains(QString::fromLatin1(c.held)); });
        // The request has reached the fake but its answer has not left, which is the moment the
        // test is about.
        device->deviceDidDisappear();
        // Counted before the reply is let go, so anything the poll sends after its first answer
        // lies beyond this index.
        const qsizetype sent = fake.soapCalls().size();
        *lifted = true;
        // Waits for the poll to end. Checking the log earlier could miss a request it was still
        // about to make.
        polled.get();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(fake.soapActions().mid(sent).join(u' ').toStdString(), "")
            << "nothing is begun toward a renderer that left";
        // The fake serves both rounds, so the held reply is replaced by one that is answered at
        // once.
        fake.setActionResponse(c.held, qvtest::FakeUPnPDevice::actionResponse(AVTransportType, c.held, c.answer));
    }
}

} // namespace
