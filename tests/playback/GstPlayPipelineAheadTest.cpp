// The first pipeline's state thread and audio output, started ahead while the plugins
// load, on real GStreamer (no sound device here: the output found is the automatic
// sink's own fallback, which keeps time as a device would).
#include "platform/gst/GstPlayPipeline.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <QUrl>

using namespace std::chrono_literals;
using platform::gst::PipelineEvent;
using platform::gst::PlayPipeline;

namespace {

QUrl film() {
    return QUrl::fromLocalFile(qvtest::path(QV_PLAYBACK_FIXTURES "/h264aac.mp4"));
}

// Loads the film and waits for its preroll; the error's message when it fails instead.
QString preroll(PlayPipeline& pipeline) {
    bool prerolled = false;
    QString error;
    pipeline.setEventHandler([&](const PipelineEvent& event) {
        if (event.type == PipelineEvent::AsyncDone)
            prerolled = true;
        else if (event.type == PipelineEvent::Error)
            error = event.message.isEmpty() ? QStringLiteral("an error") : event.message;
    });
    pipeline.setUri(film());
    if (!qvtest::waitUntil([&] { return prerolled || !error.isEmpty(); }, 30s))
        error = QStringLiteral("no preroll");
    pipeline.setEventHandler(nullptr);
    return prerolled ? QString() : error;
}

} // namespace

TEST(PlayPipelineAhead, ThePipelineMadeNextPlaysIntoTheOutputOpenedAheadOnTheThreadStartedAhead) {
    PlayPipeline::startStateThreadAhead(30s);
    PlayPipeline::waitForAudioSinkAhead(30s);
    ASSERT_TRUE(PlayPipeline::hasStateThreadAhead());
    ASSERT_TRUE(PlayPipeline::hasAudioSinkAhead());

    PlayPipeline pipeline({});
    ASSERT_TRUE(pipeline.isValid());
    EXPECT_TRUE(pipeline.tookAudioSinkAhead());
    EXPECT_FALSE(PlayPipeline::hasAudioSinkAhead());
    EXPECT_EQ(preroll(pipeline).toStdString(), "");
    EXPECT_FALSE(PlayPipeline::hasStateThreadAhead()) << "the load did not run on the thread started ahead";

    // A second pipeline opens an output of its own.
    PlayPipeline second({});
    EXPECT_FALSE(second.tookAudioSinkAhead());
    EXPECT_EQ(preroll(second).toStdString(), "");
}

// Made while the output ahead may still be opening its device: the pipeline that takes it
// changes its state only once it is open, and prerolls every time.
TEST(PlayPipelineAhead, APipelineMadeWhileTheOutputOpensPrerollsIntoIt) {
    for (int round = 0; round < 8; ++round) {
        PlayPipeline::startStateThreadAhead(30s);
        PlayPipeline pipeline({});
        ASSERT_TRUE(pipeline.isValid());
        ASSERT_EQ(preroll(pipeline).toStdString(), "") << "round " << round;
        // The output of a round whose pipeline came first closes with the thread's next work.
        PlayPipeline::waitForAudioSinkAhead(30s);
    }
}

TEST(PlayPipelineAhead, AnOutputNobodyTakesClosesAndItsThreadEnds) {
    PlayPipeline::startStateThreadAhead(50ms);
    EXPECT_TRUE(qvtest::waitUntil(
        [] { return !PlayPipeline::hasStateThreadAhead() && !PlayPipeline::hasAudioSinkAhead(); }, 30s));

    // A pipeline made afterwards opens its own and starts its own thread.
    PlayPipeline pipeline({});
    EXPECT_FALSE(pipeline.tookAudioSinkAhead());
    EXPECT_EQ(preroll(pipeline).toStdString(), "");
}

TEST(PlayPipelineAhead, APipelineWithoutSoundLeavesTheOutputAheadToClose) {
    PlayPipeline::startStateThreadAhead(30s);
    PlayPipeline::waitForAudioSinkAhead(30s);
    ASSERT_TRUE(PlayPipeline::hasAudioSinkAhead());
    PlayPipeline pipeline({.fakeAudio = true});
    EXPECT_FALSE(pipeline.tookAudioSinkAhead());
    EXPECT_EQ(preroll(pipeline).toStdString(), "");
    // Its load ran on the thread ahead, which closed the output nobody took first.
    EXPECT_FALSE(PlayPipeline::hasStateThreadAhead());
    EXPECT_FALSE(PlayPipeline::hasAudioSinkAhead());
}
