// The analytics rules that are pure functions: settings read defensively, sampling,
// the metadata document and beta tokens, the upload request, and the gzip writer.

#include "crashsdk/tally/FLTAnalyticsController.h"
#include "crashsdk/tally/FLTAnalyticsEventFilter.h"
#include "crashsdk/tally/FLTAnalyticsMetadataController.h"
#include "crashsdk/tally/FLTAnalyticsNetworkingClient.h"
#include "crashsdk/tally/FLTAnalyticsSettings.h"
#include "crashsdk/tally/FLTGzipCompressFile.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/FakeAnalyticsUploads.h"
#include "tests/support/FakeCrashService.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Builds the settings tree that fromSettings expects: the collect flag sits under "features", the
// other keys under "analytics". The flag defaults to true, so a test that varies one analytics key
// starts from a configuration that collects.
FLTAnalyticsSettingsValues read(const QVariantMap& analytics, const QVariant& collect = true) {
    return FLTAnalyticsSettingsValues::fromSettings(
        QVariantMap{{u"features"_s, QVariantMap{{u"collect_analytics"_s, collect}}}, {u"analytics"_s, analytics}});
}

} // namespace

TEST(TallySettings, ReadDefensively) {
    // No settings at all still track custom events, so haveSettings is what tells a caller that
    // these are defaults and not configured values.
    const FLTAnalyticsSettingsValues none = FLTAnalyticsSettingsValues::fromSettings(std::nullopt);
    EXPECT_FALSE(none.haveSettings);
    EXPECT_TRUE(none.trackCustomEvents);

    const auto good = read({{u"url"_s, u"https://example.com/e"_s},
                            {u"flush_on_background"_s, true},
                            {u"max_byte_size_per_file"_s, 8000.0},
                            {u"flush_interval_secs"_s, 600.0},
                            {u"max_pending_send_file_count"_s, 10.0},
                            {u"track_custom_events"_s, true},
                            {u"sampling_rate"_s, -3.0}});
    EXPECT_TRUE(good.haveSettings && good.shouldCollectAnalytics && good.shouldFlushOnBackground && good.trackCustomEvents);
    EXPECT_FALSE(good.trackPredefinedEvents); // a missing key reads as NO once settings exist
    EXPECT_EQ(good.analyticsURL, QUrl(u"https://example.com/e"_s));
    // The counts arrive as doubles and must come out as whole unsigned numbers, 8000.0 as 8000.
    EXPECT_EQ(good.maxByteSizePerFile, 8000u);
    EXPECT_EQ(good.flushIntervalSecs, 600u);
    EXPECT_EQ(good.maxPendingSendFileCount, 10u);
    // Unlike the counts, the rate keeps its sign. The sampling test below shows that a negative
    // rate keeps the event.
    EXPECT_EQ(good.samplingRate, -3);

    struct Case {
        const char* name;
        QVariant value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A plain QVariant conversion would turn the string "9" into 9 and true into 1, so the
    // expected zeros show that the type counts and not only the value. NaN and infinity are
    // doubles without an integer value; casting them directly would be undefined, so they have to
    // be sifted out first.
    const Case wrongCounts[] = {{"negative", -5.0}, {"nan", std::nan("")}, {"infinite", inf}, {"string", u"9"_s},
                                {"bool", true},     {"object", QVariantMap{}}};
    for (const Case& c : wrongCounts) {
        const auto values = read({{u"max_byte_size_per_file"_s, c.value}, {u"flush_interval_secs"_s, c.value},
                                  {u"max_pending_send_file_count"_s, c.value}});
        EXPECT_EQ(values.maxByteSizePerFile, 0u) << c.name;
        EXPECT_EQ(values.flushIntervalSecs, 0u) << c.name;
        EXPECT_EQ(values.maxPendingSendFileCount, 0u) << c.name;
    }
    // 1e12 is finite and positive but above 4294967295, so it is cut to the largest quint32
    // instead of wrapping or reading as 0.
    EXPECT_EQ(read({{u"flush_interval_secs"_s, 1e12}}).flushIntervalSecs, std::numeric_limits<quint32>::max());
    // These fail for different reasons: two foreign schemes, text that is no URL, a number in
    // place of a string, and an https URL without a host. Each must leave the URL empty.
    for (const QVariant& url : {QVariant(u"ftp://example.com/e"_s), QVariant(u"file:///tmp/e"_s), QVariant(u"not a url"_s),
                                QVariant(7), QVariant(u"https://"_s)})
        EXPECT_TRUE(read({{u"url"_s, url}}).analyticsURL.isEmpty()) << url.toString().toStdString();
    // QVariant::toBool would take "yes" for true. A string must not switch collection on, and the
    // next line holds the flush flag to the same rule.
    EXPECT_FALSE(read({}, u"yes"_s).shouldCollectAnalytics);
    EXPECT_FALSE(read({{u"flush_on_background"_s, u"true"_s}}).shouldFlushOnBackground);
}

TEST(TallySampling, JavaHashAndRates) {
    using namespace FLTAnalyticsEventFilter;
    // The hash is built as 31 * h + c over the characters: 97 * 961 + 98 * 31 + 99 = 96354.
    EXPECT_EQ(javaHashCodeForString(u"abc"_s), 96354);
    EXPECT_EQ(javaHashCodeForString(QString()), 0);
    // The sum wraps in 32 bits and lands on the lowest qint32, whose absolute value does not fit
    // the type. Code that made the hash positive by negating it would overflow here.
    EXPECT_EQ(javaHashCodeForString(u"polygenelubricants"_s), std::numeric_limits<qint32>::min());
    EXPECT_EQ(javaHashCodeForString(u"yyyyyyy"_s), -701606119);

    struct Case {
        QString id;
        qint64 rate;
        bool discard;
    };
    // "abc" hashes to 96354: the remainder by 2 is 0, so it is kept, and by 5 it is 4, so it is
    // discarded. "abd" hashes to 96355, which is odd, so rate 2 discards it. Rates 0, 1 and -2
    // keep their events, and the empty ID hashes to 0, which divides evenly.
    const Case cases[] = {{u"abc"_s, 2, false}, {u"abc"_s, 5, true},  {u"abc"_s, 0, false}, {u"abc"_s, 1, false},
                          {u"abd"_s, 2, true},  {u"abd"_s, -2, false}, {QString(), 5, false}};
    for (const Case& c : cases)
        EXPECT_EQ(shouldDiscardEventWithInstallationID(c.id, c.rate), c.discard) << c.id.toStdString() << " " << c.rate;
    // A negative odd hash is discarded by rate 2 as well (the remainder takes the sign).
    const QString negativeOdd = u"yyyyyyy"_s;
    // The hash is -701606119, and its remainder by 2 is -1 in C++. A rule that looked for a
    // remainder of 1 would keep this ID, while a comparison with 0 discards it.
    ASSERT_NE(javaHashCodeForString(negativeOdd) % 2, 0);
    EXPECT_TRUE(shouldDiscardEventWithInstallationID(negativeOdd, 2));

    // With the ID "abd" and rate 2 the hash rule alone says discard. The launch event follows it,
    // while the custom and predefined events are kept regardless.
    const FLTEventLogEvent launched(1, 0, u"app_launched"_s);
    const FLTEventLogEvent custom(2, 0, u"custom"_s);
    const FLTEventLogEvent predefined(2, 0, u"predefined"_s);
    EXPECT_TRUE(shouldDiscardEvent(&launched, std::nullopt, u"abd"_s, 2));
    EXPECT_FALSE(shouldDiscardEvent(&launched, u"2:T"_s, u"abd"_s, 2)); // testers are never sampled
    EXPECT_FALSE(shouldDiscardEvent(&custom, std::nullopt, u"abd"_s, 2));
    EXPECT_FALSE(shouldDiscardEvent(&predefined, std::nullopt, u"abd"_s, 2));
    // Rate 0 discards nothing by itself, so this answer comes from the null event and not from
    // sampling.
    EXPECT_TRUE(shouldDiscardEvent(nullptr, std::nullopt, u"abc"_s, 0));
}

TEST(TallyMetadata, DocumentAndBetaTokens) {
    FLTAnalyticsKeelFacts facts;
    facts.APIKey = u"KEY"_s;
    facts.installID = u"INSTALL"_s;
    facts.executionIdentifier = u"session"_s;
    facts.instanceIdentifier = u"instance"_s;
    // The start time goes in as milliseconds and comes out as whole seconds: 1700000000999 is cut
    // to 1700000000, not rounded up. The token goes in with its "2:" prefix and appears in the
    // document without it.
    const auto controller = FLTAnalyticsMetadataController::create(1700000000999ULL, u"2:ABC"_s, facts);
    // Parsing the JSON back keeps the checks independent of key order and spacing.
    const QVariantMap parsed = QJsonDocument::fromJson(controller->metadataJSONData()).toVariant().toMap();
    EXPECT_EQ(parsed.value(u"generator"_s).toString(), u"Tally Mac SDK/1.2.0"_s);
    EXPECT_EQ(parsed.value(u"platform"_s).toString(), u"Mac"_s);
    EXPECT_EQ(parsed.value(u"platform_code"_s).toInt(), 0);
    EXPECT_EQ(parsed.value(u"started_at"_s).toLongLong(), 1700000000LL);
    EXPECT_EQ(parsed.value(u"api_key"_s).toString(), u"KEY"_s);
    EXPECT_EQ(parsed.value(u"session_id"_s).toString(), u"session"_s);
    EXPECT_EQ(parsed.value(u"install_id"_s).toString(), u"INSTALL"_s);
    EXPECT_EQ(parsed.value(u"instance_id"_s).toString(), u"instance"_s);
    EXPECT_EQ(parsed.value(u"beta_tester_token"_s).toString(), u"ABC"_s);
    EXPECT_EQ(parsed.value(u"cores"_s).toLongLong(), ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(parsed.value(u"model"_s), parsed.value(u"machine"_s));
    // The comparison is with QVariant(false) and not through toBool(), because a missing key gives
    // an invalid QVariant that toBool() would also read as false. These keys must be present.
    for (const char* key : {"links_ad_support", "advertising_tracking_enabled", "jailbroken"})
        EXPECT_EQ(parsed.value(QString::fromLatin1(key)), QVariant(false)) << key;
    // The two identifiers are left out altogether, neither null nor empty.
    for (const char* key : {"advertising_id", "vendor_id"})
        EXPECT_FALSE(parsed.contains(QString::fromLatin1(key))) << key;
    for (const char* key : {"locale", "os_build", "os_version", "bundle_id", "model"})
        EXPECT_TRUE(parsed.contains(QString::fromLatin1(key))) << key;

    using Meta = FLTAnalyticsMetadataController;
    EXPECT_EQ(Meta::unwrapBetaToken(u"2:ABC"_s), std::optional(u"ABC"_s));
    // Rejected are another number before the colon, no prefix at all, and a second colon after a
    // correct prefix.
    for (const QString& token : {u"3:ABC"_s, u"ABC"_s, u"2:A:B"_s})
        EXPECT_EQ(Meta::unwrapBetaToken(token), std::nullopt) << token.toStdString();
    EXPECT_EQ(Meta::unwrapBetaToken(std::nullopt), std::nullopt);
    EXPECT_FALSE(Meta::create(0, std::nullopt, facts)->metadata().contains(u"beta_tester_token"_s));
}

TEST(TallyUpload, RequestHeadersAndParts) {
    QTemporaryDir dir;
    // Each file holds its own name as content, so a part that carried the wrong bytes would show.
    // The QFile leaves scope every round, which flushes and closes it before the request is built
    // from the paths.
    for (const char* name : {"0.log.zip", "2.log.zip"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    const KELURLRequest request = FLTAnalyticsNetworkingClient::requestForLogFilesAtURLs(
        {dir.filePath(u"0.log.zip"_s), dir.filePath(u"2.log.zip"_s)}, QUrl(u"http://127.0.0.1:1/analytics"_s), u"KEY"_s);
    EXPECT_EQ(request.timeoutInterval, 20.0);
    EXPECT_EQ(request.cachePolicy, KELURLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    // The request is built but not sent. Copying it into the fake server's type lets the header
    // checks meant for received uploads run on it.
    qvtest::ScriptedHttpServer::Request received;
    received.method = request.method;
    received.headers = request.headers;
    received.body = request.body;
    EXPECT_EQ(qvtest::analyticsHeaderProblems(received, "KEY"), QStringList());
    // The boundary between the parts is named in the Content-Type header, so the body cannot be
    // split without it.
    const auto fields = qvtest::FakeCrashService::parseMultipart(request.body, *request.value("Content-Type"));
    // An assertion, since indexing the fields below would run past the end of a shorter list.
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].name, "0.log.zip");
    EXPECT_EQ(fields[0].fileName, "0.log.zip");
    EXPECT_EQ(fields[0].contentType, "application/vnd.faultline.mac.events");
    EXPECT_EQ(fields[1].value, "2.log.zip");
}

// A log that compresses poorly, or whose end needs more than one output buffer, still
// becomes one whole gzip stream.
TEST(TallyGzip, AnyInputBecomesOneStream) {
    QTemporaryDir dir;
    // Random bytes hardly compress, so the output stays about as large as the 1 MiB input. The
    // fixed seed below gives the same bytes on every run.
    QByteArray random(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(40);
    generator.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    // The opposite case: 20000 lines of 26 bytes, 520000 in all, that differ only in their
    // timestamps and compress well.
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(1700000000000LL + i) + "\tcustom\t2\t{}\n";
    // The empty input must still give a valid stream that inflates to nothing. 5120 and 5121
    // differ by a single byte, and the last size ends one byte past 256 KiB, so that a lone final
    // byte is not lost.
    for (const QByteArray& input : {QByteArray(), random, text, QByteArray(5120, 'a'), QByteArray(5121, 'b'),
                                    QByteArray(256 * 1024 + 1, 'c')}) {
        const QString source = dir.filePath(u"in"_s), target = dir.filePath(u"out.gz"_s);
        QFile in(source);
        ASSERT_TRUE(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
        in.write(input);
        in.close();
        const int from = ::open(QFile::encodeName(source).constData(), O_RDONLY);
        // All inputs share one target path, so O_TRUNC matters: the long output of the random
        // input would otherwise leave its tail behind the shorter stream that follows.
        const int to = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(FLTGzipCompressFile(from, to), 0) << input.size();
        ::close(from);
        ::close(to);
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const std::optional<QByteArray> inflated = qvtest::gunzip(out.readAll());
        ASSERT_TRUE(inflated) << input.size();
        EXPECT_EQ(*inflated, input);
    }
    EXPECT_EQ(FLTGzipCompressFile(-1, -1), -1);
}

TEST(TallyPruning, GroupsByPriorityInPathOrder) {
    const QStringList files = {u"/r/v1/PACKAGED/2_S/3_F/2.log.zip"_s, u"/r/v1/ACTIVE/1_S/2_F/2.log"_s,
                               u"/r/v1/ACTIVE/1_S/2_F/0.log"_s, u"/r/v1/ACTIVE/1_S/2_F/3.log"_s};
    // A file's group is the number its name starts with: 0.log goes to group 0 and both files
    // numbered 2 to group 2. Group 1 stays in the list although it is empty, so the index keeps
    // its meaning, and 3.log lands in no group.
    const QList<QStringList> groups = FLTAnalyticsController::mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(files);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0], QStringList{u"/r/v1/ACTIVE/1_S/2_F/0.log"_s});
    EXPECT_TRUE(groups[1].isEmpty());
    // ACTIVE sorts ahead of PACKAGED, although the input lists the packaged file first.
    EXPECT_EQ(groups[2], (QStringList{u"/r/v1/ACTIVE/1_S/2_F/2.log"_s, u"/r/v1/PACKAGED/2_S/3_F/2.log.zip"_s}));
    using C = FLTAnalyticsController;
    EXPECT_EQ(C::initialMaintenanceTimeWithFlushInterval(600, 1000, 1100), 500);
    EXPECT_EQ(C::initialMaintenanceTimeWithFlushInterval(600, 1000, 5000), 0);
    EXPECT_EQ(C::initialMaintenanceTimeWithFlushInterval(600, 9000, 1000), 600); // a future date counts as now
}

TEST(TallySupport, NoAnalyticsInsideAnApplicationExtension) {
    EXPECT_TRUE(FLTAnalyticsController::supported()); // the application has no "NSExtension"
    {
        // The enclosing block ends this override's life before the loop below sets up its own.
        const crashtest::InfoOverride extension(
            {{u"NSExtension"_s, QVariantMap{{u"NSExtensionPointIdentifier"_s, u"com.example.point"_s}}}});
        EXPECT_FALSE(FLTAnalyticsController::supported());
    }
    // An entry that is text, or whose point identifier is a number, does not count as an
    // extension, so analytics stays supported.
    for (const QVariant& malformed : {QVariant(u"text"_s), QVariant(QVariantMap{{u"NSExtensionPointIdentifier"_s, 3}})}) {
        const crashtest::InfoOverride extension({{u"NSExtension"_s, malformed}});
        EXPECT_TRUE(FLTAnalyticsController::supported());
    }
}
