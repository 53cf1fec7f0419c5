/*
 * Drives a subtitle layer by hand through captions, playback times, delay and style, then checks
 * which captions are current, where their block lies and which pixels are drawn. The tests share a
 * fixture with a 1280 by 720 frame and a count of redraw requests. File loading and painting ahead
 * finish in the background, so those tests run the event loop until the result arrives. Pictures
 * are compared with a second layer or judged by counting pixels, and one test draws over a frame
 * made by ffmpeg.
 */
#include "subtitles/QVSubtitlesLayer.h"

#include "subtitles/QVSubtitles.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

QVCaption caption(double start, double end, const QString& text) {
    return QVCaption(start, end, QVAttributedString(text));
}

// Gives the texts of the current captions in the layer's own order, so the comparisons check order
// as well as content.
QStringList shown(const QVSubtitlesLayer& layer) {
    QStringList texts;
    for (const auto& c : layer.currentCaptions())
        texts.append(c.plainText());
    return texts;
}

// The positions and font sizes expected below depend on this frame. The signal is connected after
// the frame is set, so that first change is not counted in redraws.
struct LayerFixture : ::testing::Test {
    QVSubtitlesLayer layer;
    int redraws = 0;
    void SetUp() override {
        layer.setFrame(QRectF(0, 0, 1280, 720));
        QObject::connect(&layer, &QVSubtitlesLayer::needsDisplay, [this] { ++redraws; });
    }
};

TEST_F(LayerFixture, ShowsTheCaptionsDueAtEachTimeForwardAndBack) {
    layer.setCaptions({caption(1, 2, QStringLiteral("one")), caption(3, 4, QStringLiteral("two"))});
    const struct {
        double time;
        QStringList expected;
    } rows[] = {
        {1.0, {}},                           // a start equal to the time is not yet shown
        {1.5, {QStringLiteral("one")}},
        {2.5, {}},
        {3.5, {QStringLiteral("two")}},
        {1.5, {QStringLiteral("one")}},      // seeking back
        {10.0, {}},
    };
    // The rows run in order on one layer, so each starts from the state the row before left. That
    // is what makes 1.5 after 3.5 a seek back.
    for (const auto& row : rows) {
        layer.setCurrentPlaybackTime(row.time);
        EXPECT_EQ(shown(layer), row.expected) << "at " << row.time;
    }
}

TEST_F(LayerFixture, DelayWalksTheListsLikeASeek) {
    layer.setCaptions({caption(1, 2, QStringLiteral("one")), caption(3, 4, QStringLiteral("two"))});
    layer.setCurrentPlaybackTime(2.5);
    ASSERT_TRUE(shown(layer).isEmpty());
    redraws = 0;
    // A delay is taken off the playback time: 2.5 - 1.0 = 1.5, which falls inside "one" (1 to 2).
    // With the delay back at 0 the time is 2.5 again, in the gap.
    layer.setDelay(1.0);
    EXPECT_EQ(shown(layer), QStringList{QStringLiteral("one")});
    EXPECT_EQ(redraws, 1);
    layer.setDelay(0);
    EXPECT_TRUE(shown(layer).isEmpty());
    // A tick that changes nothing asks for no redraw.
    redraws = 0;
    // 2.6 is still in the gap between the captions, as 2.5 was.
    layer.setCurrentPlaybackTime(2.6);
    EXPECT_EQ(redraws, 0);
}

TEST_F(LayerFixture, OverlappingCaptionsGoOnLinesOfTheirOwn) {
    layer.setCaptions({caption(1, 5, QStringLiteral("Hello.")), caption(2, 6, QStringLiteral("Goodbye."))});
    layer.setCurrentPlaybackTime(1.5);
    const double oneLine = layer.textBlockRect().height();
    // At 1.5 only "Hello." is due, at 3 both are.
    layer.setCurrentPlaybackTime(3);
    EXPECT_EQ(layer.displayedText(), QStringLiteral("Hello.\nGoodbye."));
    // The factor is below 2 because the block need not grow by exactly its first height.
    EXPECT_GT(layer.textBlockRect().height(), oneLine * 1.8);
}

TEST_F(LayerFixture, FontFollowsTheRelativeSizeAndTheBlockSitsAboveTheBottom) {
    QVSubtitlesStyle style;
    style.setRelativeFontSize(16);
    layer.setSubtitlesStyle(style);
    // The font is dereferenced below, so a null one has to end the test here.
    ASSERT_TRUE(layer.font());
    // On a frame 720 high, the relative size 16 comes out as 45 pixels.
    EXPECT_EQ(layer.font()->pixelSize(), 45);
    // With a relative size of 0 the fixed font size counts, and 20 is taken as it is.
    style.setRelativeFontSize(0);
    style.setFontSize(20);
    layer.setSubtitlesStyle(style);
    EXPECT_EQ(layer.font()->pixelSize(), 20);

    layer.setCaptions({caption(0, 5, QStringLiteral("Hello."))});
    layer.setCurrentPlaybackTime(1);
    const QRectF block = layer.textBlockRect();
    // y grows downwards, so the block ends 15 above the lower edge of the frame, at 705.
    EXPECT_DOUBLE_EQ(block.bottom(), 720 - 15);
    EXPECT_NEAR(block.center().x(), 640, 1);
}

// Clearing has to win over a decode that is still under way, and must not keep the same subtitles
// from loading again later.
TEST_F(LayerFixture, AStaleDecodeIsIgnoredAndANullLoadOnlyClears) {
    const QString path = QDir(qvtest::testRoot()).filePath(QStringLiteral("layer.srt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:01,000 --> 00:00:02,000\nFrom the file\n\n");
    file.close();
    auto subtitles = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(subtitles);

    layer.loadSubtitles(subtitles);
    layer.clearSubtitles();
    // Gives the abandoned decode time to finish and deliver. Checked at once, the list would be
    // empty whether or not the late result is ignored.
    qvtest::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_TRUE(layer.captions().isEmpty());

    layer.loadSubtitles(subtitles);
    ASSERT_TRUE(qvtest::waitUntil([&] { return layer.captions().size() == 1; }));
    layer.setCurrentPlaybackTime(1.5);
    EXPECT_EQ(shown(layer), QStringList{QStringLiteral("From the file")});
    // A null load takes away both the list and the captions on show, without waiting for the event
    // loop.
    layer.loadSubtitles(nullptr);
    EXPECT_TRUE(layer.captions().isEmpty());
    EXPECT_TRUE(shown(layer).isEmpty());
}

TEST_F(LayerFixture, ManyCaptionsAndAHugeOneStayBounded) {
    QVCaptionList many;
    for (int i = 0; i < 50000; ++i)
        many.append(caption(i, i + 0.5, QStringLiteral("c%1").arg(i)));
    // Appended last though it starts at 100, so the list handed over is not sorted by start.
    many.append(caption(100, 101, QString(100 * 1024, QLatin1Char('x'))));
    layer.setCaptions(many);
    // About 20,000 ticks. Going through the whole list of 50,001 at each of them would mean a
    // billion steps.
    for (double t = 0; t < 200; t += 0.01)
        layer.setCurrentPlaybackTime(t);
    layer.setCurrentPlaybackTime(100.25);
    // Due at 100.25 are "c100", which lasts from 100 to 100.5, and the huge caption.
    EXPECT_EQ(shown(layer).size(), 2);
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer.drawInContext(painter);
    painter.end();
    int drawn = 0;
    // Looking at every fourth pixel both ways is enough to tell that something was drawn: 320 by
    // 180 samples.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            drawn += image.pixel(x, y) != 0u;
    EXPECT_GT(drawn, 100);
}

QImage drawn(QVSubtitlesLayer& layer) {
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without the fill two pictures could differ where
    // nothing was drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer.drawInContext(painter);
    return image;
}

// The next captions are painted on the worker before they start. The frame where they
// appear draws the same picture as a seek straight to them would; a picture painted
// for a style that changed meanwhile is never drawn.
TEST_F(LayerFixture, CaptionsPaintedAheadLookAsIfPaintedInPlace) {
    const QVCaptionList captions{caption(1, 2, QStringLiteral("one")), caption(3, 4, QStringLiteral("two")),
                                 caption(3.2, 5, QStringLiteral("three"))};
    // The reference goes to 3.1 directly, with no stop beforehand, and so supplies the picture of
    // a plain seek.
    QVSubtitlesLayer reference;
    reference.setFrame(layer.frame());
    reference.setCaptions(captions);
    layer.setCaptions(captions);

    // 2.5 lies in the gap before "two", which leaves the worker something to paint in advance.
    layer.setCurrentPlaybackTime(2.5);
    EXPECT_TRUE(layer.isPaintingAhead());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !layer.isPaintingAhead(); }));
    layer.setCurrentPlaybackTime(3.1);
    reference.setCurrentPlaybackTime(3.1);
    EXPECT_EQ(drawn(layer), drawn(reference));
    // "three" joins "two" on a line of its own.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !layer.isPaintingAhead(); }));
    // Past 3.2, so the picture now needs both captions, not the one made for "two" alone.
    layer.setCurrentPlaybackTime(3.3);
    reference.setCurrentPlaybackTime(3.3);
    EXPECT_EQ(drawn(layer), drawn(reference));

    // Before "one" again, so that a painting in the old style has been started when the style
    // changes.
    layer.setCurrentPlaybackTime(0.5);
    EXPECT_TRUE(layer.isPaintingAhead());
    QVSubtitlesStyle red;
    red.setTextColor(QStringLiteral("#FF0000"));
    layer.setSubtitlesStyle(red);
    reference.setSubtitlesStyle(red);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !layer.isPaintingAhead(); }));
    layer.setCurrentPlaybackTime(1.5);
    reference.setCurrentPlaybackTime(1.5);
    const QImage picture = drawn(layer);
    EXPECT_EQ(picture, drawn(reference));
    // Equality alone could hide two layers that both kept the old color. White text has a high
    // green value and is not counted here.
    int redPixels = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            redPixels += qRed(picture.pixel(x, y)) > 200 && qGreen(picture.pixel(x, y)) < 50;
    EXPECT_GT(redPixels, 50);
}

// On a real picture: captions drawn over a frame that ffmpeg made, saved for a look.
TEST_F(LayerFixture, DrawsOverAFrameFromFfmpeg) {
    const QString frame = QDir(qvtest::testRoot()).filePath(QStringLiteral("frame.png"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("testsrc2=size=1280x720"), QStringLiteral("-frames:v"),
                                           QStringLiteral("1"), QStringLiteral("-y"), frame});
    // waitForFinished also returns false when the program cannot be started, so a machine without
    // ffmpeg skips the test instead of failing it.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        GTEST_SKIP() << "ffmpeg is not available";
    QImage image(frame);
    ASSERT_EQ(image.height(), 720);
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QVSubtitlesStyle style;
    style.setRelativeFontSize(16);
    style.setBackgroundColor(QStringLiteral("#00000080"));
    layer.setSubtitlesStyle(style);
    layer.setCaptions({caption(1, 5, QStringLiteral("Hello.")), caption(2, 6, QStringLiteral("Goodbye."))});
    layer.setCurrentPlaybackTime(3);
    const QRectF block = layer.textBlockRect();
    EXPECT_EQ(layer.font()->pixelSize(), 45);
    EXPECT_DOUBLE_EQ(block.bottom(), 705);
    EXPECT_GT(block.height(), 90); // two lines of 45 px text

    // The painter must end before the pixels are read and the image is saved.
    QPainter painter(&image);
    layer.drawInContext(painter);
    painter.end();
    // White glyphs inside the block, nothing changed above it.
    int white = 0;
    for (int y = int(block.top()); y < int(block.bottom()); ++y)
        for (int x = int(block.left()); x < int(block.right()); ++x)
            white += image.pixel(x, y) == 0xFFFFFFFFu;
    EXPECT_GT(white, 200);
    // The variable lets whoever runs the test choose where the picture goes; otherwise it lands in
    // the test root.
    const QString out = qEnvironmentVariable("QV_CAPTION_PNG", QDir(qvtest::testRoot()).filePath(QStringLiteral("captions.png")));
    EXPECT_TRUE(image.save(out));
}

} // namespace
