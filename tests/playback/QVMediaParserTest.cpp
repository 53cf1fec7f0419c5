/*
 * Runs QVMediaParser over sample files, files made with ffmpeg and a scripted HTTP server, and
 * checks what it writes into the QVMedia it was handed. The helper parse() starts one parse, waits
 * for the completion and returns an Outcome holding the media or the error. The expectations pin
 * down the route: some addresses are answered without a probe, otherwise the GStreamer probe of
 * the second engine can mark the media as AVFoundationSupported, and libvlc describes what that
 * probe turns down. A parser for playback may let libvlc decide first. The VLCParams default and
 * the GStreamer feature ranks outlive a single test, so a test that changes them relies on their
 * being put back.
 */
#include "playback/QVMediaParser.h"

#include "playback/QVMedia.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VLCMediaInfo.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

QString fixture(const char* name) {
    return qvtest::path(QV_PLAYBACK_FIXTURES "/") + QString::fromUtf8(name);
}

// What the completion delivered. While calls is 0 the other fields mean nothing; afterwards a null
// media stands for failure, and error then says why.
struct Outcome {
    int calls = 0;
    std::shared_ptr<QVMedia> media;
    std::optional<platform::Error> error;
    std::chrono::milliseconds took{0};
};

// The bound is wide by default: under a loaded machine the first probe alone can take
// seconds, and these tests are about what the probes find, not about the bound.
Outcome parse(const QUrl& url, std::chrono::milliseconds bound = 30s) {
    // The parser gets shared ownership of this object and fills it in place, so the tests read
    // their results from the media they passed in.
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    // The parser is a temporary that is destroyed at the end of this statement, before the wait
    // below begins. A completion that arrives later therefore must not need the parser object to
    // be alive.
    QVMediaParser(bound).parseMedia(media, [&](const std::shared_ptr<QVMedia>& m, const std::optional<platform::Error>& e) {
        ++outcome.calls;
        outcome.media = m;
        outcome.error = e;
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
    // Five seconds beyond the bound let a parse that ends exactly at its bound still be seen: 35 s
    // by default, 7 s for a 2 s bound. EXPECT is used since gtest's ASSERT macros need a function
    // that returns void.
    EXPECT_TRUE(qvtest::waitUntil([&] { return outcome.calls > 0; }, bound + 5s)) << url.toString().toStdString();
    if (outcome.media) {
        // Compares pointers, so an equal copy of the media would fail here.
        EXPECT_EQ(outcome.media, media);
    }
    return outcome;
}

// Keeps the order of tracks(), so comparing this list checks stream order as well as codec names.
QStringList codecs(const QVMedia& media) {
    QStringList result;
    for (const auto& track : media.tracks())
        result << track->trackCodec();
    return result;
}

// Each test starts from libvlc's defaults, whatever an earlier test of the process set.
class QVMediaParserTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UserDefaults::standard().removeObject(QStringLiteral("VLCParams")); }
};

TEST_F(QVMediaParserTest, PlaylistExtensionIsLiveWithoutAnyRequest) {
    qvtest::ScriptedHttpServer server;
    // The upper-case extension checks that case is ignored, while the reported format is still the
    // lower-case name. The request count at the end shows that the address alone decided.
    const Outcome outcome = parse(server.url(QStringLiteral("/live/index.M3U8")));
    ASSERT_TRUE(outcome.media);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.media->isLiveBroadcast());
    EXPECT_TRUE(outcome.media->AVFoundationSupported());
    EXPECT_EQ(outcome.media->containerFormat(), QStringLiteral("m3u8"));
    EXPECT_TRUE(outcome.media->tracks().isEmpty());
    EXPECT_EQ(outcome.media->duration(), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(QVMediaParserTest, H264AacMp4PassesTheSecondEngineProbe) {
    const Outcome outcome = parse(QUrl::fromLocalFile(fixture("h264aac.mp4")));
    ASSERT_TRUE(outcome.media);
    const QVMedia& media = *outcome.media;
    EXPECT_TRUE(media.AVFoundationSupported());
    EXPECT_EQ(media.containerFormat(), QStringLiteral("mp4"));
    EXPECT_DOUBLE_EQ(media.duration(), 2.0);
    EXPECT_EQ(media.videoSize(), QSizeF(320, 240));
    // AAC appears under libvlc's name mp4a, the same mapping codecWithName applies, so callers see
    // one spelling whichever engine answered.
    EXPECT_EQ(codecs(media), (QStringList{QStringLiteral("h264"), QStringLiteral("mp4a")}));
    // Active indexes count within the tracks of one kind. Audio is the second track of the file,
    // yet its active index is 0, as it is the first audio track.
    EXPECT_EQ(media.activeVideoIndex(), 0);
    EXPECT_EQ(media.activeAudioIndex(), 0);
}

TEST_F(QVMediaParserTest, MatroskaTracksInStreamOrderFromTheSecondEngineProbe) {
    const Outcome outcome = parse(QUrl::fromLocalFile(fixture("tracks.mkv")));
    ASSERT_TRUE(outcome.media);
    const QVMedia& media = *outcome.media;
    EXPECT_TRUE(media.AVFoundationSupported());
    // Must stop the test on a mismatch, because the loop reads at(0) to at(3) and QList::at needs
    // an index in range.
    ASSERT_EQ(media.tracks().size(), 4);
    // The subtitle stream lies between video and audio, so this sequence would not match if the
    // tracks were grouped with both audio tracks ahead of text.
    const qint64 types[] = {QVTrackTypeVideo, QVTrackTypeText, QVTrackTypeAudio, QVTrackTypeAudio};
    // The discoverer reports a subtitle stream's language only when its tags come in time.
    const char* languages[] = {"und", nullptr, "en", "fr"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(media.tracks().at(i)->trackId(), QString::number(i));
        EXPECT_EQ(media.tracks().at(i)->trackType(), types[i]) << i;
        if (languages[i]) {
            EXPECT_EQ(media.tracks().at(i)->trackLanguage(), QString::fromUtf8(languages[i])) << i;
        }
    }
}

TEST_F(QVMediaParserTest, WithoutAnH264DecoderTheMediaGoesToLibvlc) {
    // GStreamer leaves an element of rank 0 out when it picks decoders automatically. The file is
    // the same one the second engine accepts in the test above, so the missing decoder is the only
    // difference. Without avdec_h264 installed the test stops here.
    ASSERT_TRUE(platform::gst::setFeatureRank(QStringLiteral("avdec_h264"), 0));
    // The bad plugins bring a second H.264 decoder (marginal), when installed.
    const bool openh264 = platform::gst::setFeatureRank(QStringLiteral("openh264dec"), 0);
    const Outcome outcome = parse(QUrl::fromLocalFile(fixture("tracks.mkv")));
    // The ranks belong to the whole process and go back before the first ASSERT on the outcome. An
    // early return from that ASSERT would otherwise leave later tests without an H.264 decoder.
    platform::gst::setFeatureRank(QStringLiteral("avdec_h264"), 256); // primary, as registered
    if (openh264)
        platform::gst::setFeatureRank(QStringLiteral("openh264dec"), 64); // marginal, as registered
    ASSERT_TRUE(outcome.media);
    const QVMedia& media = *outcome.media;
    EXPECT_FALSE(media.AVFoundationSupported());
    EXPECT_EQ(media.containerFormat(), QStringLiteral("mkv"));
    EXPECT_EQ(media.duration(), 3.0); // 3023 ms in whole seconds
    EXPECT_EQ(media.videoSize(), QSizeF(160, 120));
    ASSERT_EQ(media.tracks().size(), 4);
    const qint64 types[] = {QVTrackTypeVideo, QVTrackTypeText, QVTrackTypeAudio, QVTrackTypeAudio};
    const char* codecNames[] = {"h264", "", "mp4a", "mp4a"};
    // Here the subtitle language is checked as well: libvlc reports it, whereas the test of the
    // second engine leaves that entry open.
    const char* languages[] = {"und", "en", "en", "fr"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(media.tracks().at(i)->trackId(), QString::number(i));
        EXPECT_EQ(media.tracks().at(i)->trackType(), types[i]) << i;
        EXPECT_EQ(media.tracks().at(i)->trackCodec(), QString::fromUtf8(codecNames[i])) << i;
        EXPECT_EQ(media.tracks().at(i)->trackLanguage(), QString::fromUtf8(languages[i])) << i;
    }
    // Index 1 counts audio tracks only; this is the last of the four tracks, with identifier 3.
    EXPECT_EQ(media.audioTracks()->at(1)->trackTitle(), QStringLiteral("French"));
}

// The second engine's probe names MPEG audio by its layer, as libvlc names layer 2:
// "mpga" for layer 2, ".mp3" for layer 3.
TEST_F(QVMediaParserTest, MpegAudioIsNamedByItsLayer) {
    const QString path = QDir(qvtest::testRoot()).filePath(QStringLiteral("layers.ts"));
    QProcess ffmpeg;
    // Input 1, a sine tone, is mapped twice to give two audio streams in one transport stream: the
    // first is encoded as mp2, the second by libmp3lame. The expected names at the end follow that
    // order. The -y option lets ffmpeg overwrite an earlier file instead of asking.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:duration=1"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=1"),
                  QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                  QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
                  QStringLiteral("-c:a:0"), QStringLiteral("mp2"), QStringLiteral("-c:a:1"), QStringLiteral("libmp3lame"),
                  QStringLiteral("-f"), QStringLiteral("mpegts"), path});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without ffmpeg fails here and not later at the probe.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    ASSERT_TRUE(platform::gst::initialize());
    // Asks the discoverer directly instead of going through the parser, so libvlc cannot supply
    // the names. GStreamer has to be initialized before this call.
    const auto found = platform::gst::discover(QUrl::fromLocalFile(path), 10s);
    ASSERT_EQ(found.status, platform::gst::DiscoveryResult::Ok);
    QStringList audio;
    for (const auto& stream : found.streams)
        if (stream.type == platform::gst::StreamInfo::Audio)
            audio << stream.codec;
    EXPECT_EQ(audio, (QStringList{QStringLiteral("mpga"), QStringLiteral(".mp3")}));
}

TEST(QVMediaParser, LibvlcLengthsAndCodecs) {
    // Milliseconds become whole seconds by dropping the rest: 123456 gives 123 and 999 gives 0.
    // Negative lengths give -1, and so does exactly 2147483647, the largest signed 32-bit value;
    // one less is an ordinary length of 2147483 seconds.
    const std::pair<qint64, double> durations[] = {
        {123456, 123}, {999, 0}, {2147483647, -1}, {-2147483648LL, -1}, {2147483646, 2147483}, {-1500, -1},
    };
    for (const auto& [ms, seconds] : durations)
        EXPECT_EQ(QVMediaParser::durationWithVLCMilliseconds(ms), seconds) << ms;
    // Packs the first character into the lowest byte, so "h264" becomes 0x34363268. The casts to
    // quint8 come first so that a negative char cannot spread its sign bit into the higher bytes.
    const auto fourcc = [](const char* c) {
        return quint32(quint8(c[0])) | quint32(quint8(c[1])) << 8 | quint32(quint8(c[2])) << 16 | quint32(quint8(c[3])) << 24;
    };
    EXPECT_EQ(platform::vlc::codecText(fourcc("h264")), QStringLiteral("h264"));
    EXPECT_EQ(platform::vlc::codecText(fourcc("mp4a")), QStringLiteral("mp4a"));
    EXPECT_EQ(platform::vlc::codecText(fourcc("a52 ")), QStringLiteral("a52 ")); // not trimmed
    // The bytes of this value are control characters, so there is no text at all, not a string of
    // unprintable ones.
    EXPECT_FALSE(platform::vlc::codecText(0x01020304u).has_value());
    EXPECT_FALSE(platform::vlc::codecText(0).has_value());
    // Alternative names are folded into the libvlc spelling, and a name without a mapping, such as
    // hvc1, comes back unchanged.
    EXPECT_EQ(QVMediaParser::codecWithName(QStringLiteral("avc1")), QStringLiteral("h264"));
    EXPECT_EQ(QVMediaParser::codecWithName(QStringLiteral("aac")), QStringLiteral("mp4a"));
    EXPECT_EQ(QVMediaParser::codecWithName(QStringLiteral("hvc1")), QStringLiteral("hvc1"));
}

TEST_F(QVMediaParserTest, ContainerTable) {
    // Only the extension of the path counts: case is ignored, the query after x.avi is not part of
    // it, and mov and qt share one name. An extension outside the table, or none, gives unkw.
    const std::pair<const char*, const char*> cases[] = {
        {"file:///a/b.MP4", "mp4"}, {"file:///a/b.mov", "qt"},  {"file:///b.qt", "qt"},
        {"http://h/x.avi?q=1", "avi"}, {"file:///b.mkv", "mkv"}, {"file:///b.webm", "webm"},
        {"file:///b.wmv", "wmv"},   {"http://h/i.m3u8", "m3u8"}, {"file:///b.flv", "unkw"},
        {"http://h/stream", "unkw"},
    };
    for (const auto& [url, container] : cases)
        EXPECT_EQ(QVMediaParser::containerTypeWithURL(QUrl(QString::fromUtf8(url))), QString::fromUtf8(container)) << url;
    // A full parse of a real FLV file keeps the table's answer, so callers must expect unkw on
    // media that was parsed successfully.
    const Outcome flv = parse(QUrl::fromLocalFile(fixture("sample.flv")));
    ASSERT_TRUE(flv.media);
    EXPECT_EQ(flv.media->containerFormat(), QStringLiteral("unkw"));
}

// Media that is not media completes once, within the bound, as the probes decide:
// libvlc parses them to nothing, which is a (trackless) result.
TEST_F(QVMediaParserTest, BadFilesCompleteOnceWithinTheBound) {
    const char* names[] = {"text.mp4", "junk.mp4", "empty.mp4", "truncated.mp4", "no-such-file.mp4"};
    for (const char* name : names) {
        const Outcome outcome = parse(QUrl::fromLocalFile(fixture(name)), 3s);
        qvtest::spinEventLoop(50ms);
        EXPECT_EQ(outcome.calls, 1) << name;
        // The 3 s bound, with room for a loaded machine's late timer and thread start.
        EXPECT_LT(outcome.took, 5s) << name;
        // A cut file keeps its header: the probe may accept what it holds.
        if (!outcome.media) {
            // Either ending is accepted for these files. An error must carry code 3; a media must
            // not be marked for the second engine, except that truncated.mp4 may be.
            ASSERT_TRUE(outcome.error) << name;
            EXPECT_EQ(outcome.error->code(), 3) << name;
        } else if (qstrcmp(name, "truncated.mp4") != 0) {
            EXPECT_FALSE(outcome.media->AVFoundationSupported()) << name;
        }
    }
}

TEST_F(QVMediaParserTest, FifoFolderAndDeviceAreRefusedAtOnce) {
    const QString fifo = qvtest::testRoot() + QStringLiteral("/media.mp4");
    // The .mp4 name makes the pipe look like ordinary media, so it takes a look at the file type
    // to refuse it. Opening a FIFO for reading normally blocks until a writer comes, and none does
    // here. mkfifo fails if the path already exists.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString paths[] = {fifo, qvtest::testRoot(), QStringLiteral("/dev/zero")};
    for (const QString& path : paths) {
        const Outcome outcome = parse(QUrl::fromLocalFile(path));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.media);
        ASSERT_TRUE(outcome.error) << path.toStdString();
        EXPECT_EQ(outcome.error->code(), 3);
        EXPECT_EQ(outcome.error->localizedDescription(), QStringLiteral("This media can't be played."));
        // The refusal is a verdict on the media, unlike the expiry in the stalled server test,
        // although both carry the same code and text.
        EXPECT_FALSE(QVMediaParser::isExpiry(*outcome.error));
        // The default bound of 30 s applies here, so an answer this early cannot come from the
        // timer.
        EXPECT_LT(outcome.took, 500ms);
    }
}

TEST_F(QVMediaParserTest, StalledServerFailsAtTheBound) {
    qvtest::ScriptedHttpServer server;
    qvtest::ScriptedHttpServer::Response stalled;
    // Far longer than both the 2 s bound and the 7 s that parse() waits, so no reply can reach the
    // parser in time.
    stalled.delay = 60s;
    server.setDefaultResponse(stalled);
    const Outcome outcome = parse(server.url(QStringLiteral("/movie.mp4")), 2s);
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.media);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 3);
    EXPECT_EQ(outcome.error->localizedDescription(), QStringLiteral("This media can't be played."));
    // Nothing answered within the bound: no verdict on the media.
    EXPECT_TRUE(QVMediaParser::isExpiry(*outcome.error));
    // Ends at its bound, never at the server's 60 s (the margin is for a loaded machine).
    EXPECT_GE(outcome.took, 1900ms);
    EXPECT_LT(outcome.took, 4500ms);
}

TEST_F(QVMediaParserTest, BadVLCParamsFailTheLibvlcStage) {
    // Stays set when the test ends; the fixture's SetUp removes it before the next test that uses
    // the fixture.
    platform::UserDefaults::standard().setObject(QStringLiteral("VLCParams"),
                                                 QStringList{QStringLiteral("--no-such-option-anywhere")});
    // junk.mp4 is a file the second engine does not take, so the outcome hangs on libvlc. With an
    // option libvlc does not know, the parse ends in an error that is not an expiry.
    const Outcome outcome = parse(QUrl::fromLocalFile(fixture("junk.mp4")));
    EXPECT_FALSE(outcome.media);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 3);
    EXPECT_FALSE(QVMediaParser::isExpiry(*outcome.error));
}

} // namespace

// The parser for playback: where libvlc's answer alone decides the engine (embedded
// subtitles, side files only libvlc shows), the second engine's probe is never asked,
// so the media stays unmarked for it; otherwise the second probe still decides.
TEST_F(QVMediaParserTest, ForPlaybackLibvlcAloneDecidesWhereItCan) {
    const QString plainMatroska = QDir(qvtest::testRoot()).filePath(QStringLiteral("plain.mkv"));
    QProcess ffmpeg;
    // Copies the streams of h264aac.mp4 into Matroska without encoding them again. This gives a
    // Matroska file with the same video and audio but no subtitles, to set against tracks.mkv.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-i"), fixture("h264aac.mp4"), QStringLiteral("-c"),
                                            QStringLiteral("copy"), plainMatroska});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    // The file is external.srt for each format, so the number given to setFormat makes the
    // difference: 1 for SRT, 2 for SSA.
    const auto side = [](qint64 format) {
        auto subtitles = std::make_shared<QVSubtitles>();
        subtitles->setURL(QUrl::fromLocalFile(fixture("external.srt")));
        subtitles->setFormat(format);
        return QVMedia::SubtitlesList{subtitles};
    };
    // secondEngine is the expected AVFoundationSupported flag. The track counts are those of the
    // file itself: a side subtitle file adds none, so the MP4 cases stay at 2.
    const struct {
        const char* name;
        QString path;
        QVMedia::SubtitlesList subtitles;
        bool secondEngine;
        qsizetype tracks;
    } cases[] = {
        {"Matroska with embedded subtitles", fixture("tracks.mkv"), {}, false, 4},
        {"Matroska without", plainMatroska, {}, true, 2},
        {"MP4 with side SRT", fixture("h264aac.mp4"), side(1), true, 2},
        {"MP4 with side SSA", fixture("h264aac.mp4"), side(2), false, 2},
    };
    for (const auto& c : cases) {
        auto media = std::make_shared<QVMedia>();
        media->setContentURL(QUrl::fromLocalFile(c.path));
        media->setSubtitles(c.subtitles);
        // The outer optional tells "no answer yet" from "answered with a null media", which a
        // plain pointer could not.
        std::optional<std::shared_ptr<QVMedia>> answer;
        QVMediaParser::forPlayback(30s).parseMedia(
            media, [&](const std::shared_ptr<QVMedia>& m, const std::optional<platform::Error>&) { answer = m; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }, 35s)) << c.name;
        ASSERT_EQ(*answer, media) << c.name;
        EXPECT_EQ(media->AVFoundationSupported(), c.secondEngine) << c.name;
        EXPECT_EQ(media->tracks().size(), c.tracks) << c.name;
        // Holds for each case, so the video size is known even where libvlc alone was asked.
        EXPECT_FALSE(media->videoSize().isEmpty()) << c.name;
    }
}
