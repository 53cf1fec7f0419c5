// What a failed or cut-off playback tells the user, and when an end counts as one.

#include "playback/QVPlaybackFailures.h"

#include "core/ErrorQV.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace QVPlaybackFailures;

// The tolerance is three seconds, bounds included: of 12 s, stopping at 9.0 is the end, at 8.9 a
// cut. When it is the end, the time given back is the duration and not the last time told, so
// 11.68 becomes 12.0.
TEST(QVPlaybackFailures, AnEndNearTheDurationIsTheEndAndOneLongBeforeItIsACut) {
    // NaN compares false with every number, so a check such as "duration <= 0" would let it
    // through; it has rows of its own as a last time and as a duration.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double last, duration;
        std::optional<double> end;
        bool early;
    } rows[] = {
        {11.68, 12.0, 12.0, false}, // libvlc's last time, a little before the end
        {12.0, 12.0, 12.0, false},
        {9.0, 12.0, 12.0, false},   // within three seconds
        {8.9, 12.0, std::nullopt, true},
        {0.66, 60.0, std::nullopt, true}, // the data ran out
        {0.0, 60.0, std::nullopt, true},
        {nan, 60.0, std::nullopt, true},
        {5.0, 0.0, std::nullopt, false},  // no length: nothing to tell
        {5.0, -1.0, std::nullopt, false},
        {5.0, nan, std::nullopt, false},
        {2.0, 2.0, 2.0, false},            // shorter than the tolerance
    };
    // Both functions are asked about the same row because they must agree: with a usable length
    // exactly one of them reports something, and with a zero, negative or NaN length neither does.
    for (const auto& row : rows) {
        EXPECT_EQ(timeAtEnd(row.last, row.duration), row.end) << row.last << " of " << row.duration;
        EXPECT_EQ(endedEarly(row.last, row.duration), row.early) << row.last << " of " << row.duration;
    }
}

// The URL matters only for some resource errors: code 9 is Unreadable for a local file but
// StreamStopped for a remote one. Code 13 of the same domain, the other domains and an empty
// domain all give Unplayable.
TEST(QVPlaybackFailures, EngineErrorClassesBecomeShortTexts) {
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/films/a.mkv"));
    const QUrl remote(QStringLiteral("http://127.0.0.1:1/a.mkv"));
    const QString resource = QStringLiteral("gst-resource-error-quark");
    const QString stream = QStringLiteral("gst-stream-error-quark");
    const struct {
        QString domain;
        int code;
        QUrl url;
        Kind kind;
    } rows[] = {
        {resource, 9, local, Kind::Unreadable},      // READ
        {resource, 3, local, Kind::Unreadable},      // NOT_FOUND
        {resource, 5, remote, Kind::StreamStopped},  // OPEN_READ
        {resource, 9, remote, Kind::StreamStopped},
        {resource, 13, local, Kind::Unplayable},     // SETTINGS
        {stream, 1, local, Kind::Unplayable},        // "Internal data stream error."
        {stream, 6, remote, Kind::Unplayable},       // CODEC_NOT_FOUND
        {QStringLiteral("gst-core-error-quark"), 1, local, Kind::Unplayable},
        {QString(), 0, QUrl(), Kind::Unplayable},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kindOfGStreamerError(row.domain, row.code, row.url), row.kind) << row.domain.toStdString() << row.code;

    QTemporaryDir folder;
    const QString present = QDir(folder.path()).filePath(QStringLiteral("present.mkv"));
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. It stays empty: what counts below is that it exists, while gone.mkv is never
    // made.
    QFile(present).open(QIODevice::WriteOnly);
    EXPECT_EQ(kindOfVLCError(QUrl::fromLocalFile(present), false), Kind::Unplayable);
    EXPECT_EQ(kindOfVLCError(QUrl::fromLocalFile(QDir(folder.path()).filePath(QStringLiteral("gone.mkv"))), true),
              Kind::Unreadable);
    // For the same remote URL the flag alone decides between StreamStopped and Unplayable.
    EXPECT_EQ(kindOfVLCError(remote, true), Kind::StreamStopped);
    EXPECT_EQ(kindOfVLCError(remote, false), Kind::Unplayable);
}

// The user sees the short text, while the engine's own message travels along as a nested error in
// the user info.
TEST(QVPlaybackFailures, ErrorsCarryTheShortTextAndKeepTheEnginesOwn) {
    const platform::Error unplayable = errorOfKind(Kind::Unplayable, QStringLiteral("Internal data stream error."));
    EXPECT_EQ(unplayable.domain(), QStringLiteral("QVErrorDomain"));
    EXPECT_EQ(unplayable.code(), QVErrorCodeUnplayableMedia);
    EXPECT_EQ(unplayable.localizedDescription(), QStringLiteral("This media can't be played."));
    const QVariant underlying = unplayable.userInfo().value(platform::Error::UnderlyingErrorKey);
    // This must stop the test on failure: the cast below reads raw storage and is valid only if
    // the variant holds exactly this type. A missing key gives an invalid variant, which fails
    // here too.
    ASSERT_EQ(underlying.metaType(), QMetaType::fromType<platform::Error>());
    EXPECT_EQ(static_cast<const platform::Error*>(underlying.constData())->localizedDescription(),
              QStringLiteral("Internal data stream error."));

    const struct {
        Kind kind;
        QString text;
    } rows[] = {
        {Kind::Unreadable, QStringLiteral("The file could not be read.")},
        {Kind::StreamStopped, QStringLiteral("The stream stopped answering.")},
        {Kind::Incomplete, QStringLiteral("The file ended before its end: it may be incomplete.")},
    };
    for (const auto& row : rows) {
        const platform::Error error = errorOfKind(row.kind);
        EXPECT_EQ(error.domain(), QString(ErrorDomain));
        EXPECT_EQ(error.localizedDescription(), row.text);
        // Without an engine message the key is left out altogether, so its presence tells that
        // there is an underlying error.
        EXPECT_FALSE(error.userInfo().contains(platform::Error::UnderlyingErrorKey));
    }
}
