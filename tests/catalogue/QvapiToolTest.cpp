// The qvapi command-line tool against the fake product service.

#include "tests/support/FakeProductService.h"
#include "tests/support/TestHelpers.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One finished run: the exit code and the two output streams, kept apart so that a test can
// compare out exactly and print err when an expectation fails.
struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class QvapiToolTest : public ::testing::Test {
protected:
    // Runs the tool once as a process of its own, with the address of the fake put before the
    // arguments. Whatever one command leaves for the next, such as the signed-in account, must
    // therefore outlive the process that made it.
    ToolRun qvapi(const QStringList& arguments, const QByteArray& input = {}, bool debug = false) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (debug)
            environment.insert(u"QV_DEBUG"_s, u"all"_s);
        process.setProcessEnvironment(environment);
        process.start(qvtest::path(QV_QVAPI), QStringList{u"--service"_s, service.server().baseUrl().toString()} + arguments);
        process.write(input);
        // Closing the channel gives the tool an end of file on standard input; a command that
        // reads its input to the end would otherwise wait until the timeout.
        process.closeWriteChannel();
        // The fake answers on its own thread, so waiting here blocks nothing it needs.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // A member, so gtest builds a new fake for each test and no account or title carries over from
    // one test to another.
    qvtest::FakeProductService service;
};

TEST_F(QvapiToolTest, AccountHistorySyncAndConfiguration) {
    service.addAccount(u"alice"_s, u"secret-password"_s);
    service.setConfigReply({{u"os-key"_s, u"agent"_s}});
    const ToolRun signIn = qvapi({u"sign-in"_s, u"alice"_s, u"secret-password"_s}, {}, true);
    EXPECT_EQ(signIn.status, 0) << signIn.err.toStdString();
    EXPECT_EQ(signIn.out, "alice\n");
    // Debug output is on for this run, so the secrets would show up here if a line printed them.
    // The check for /sign-in below keeps this one from passing just because nothing was logged.
    for (const QByteArray secret : {"secret-password", "token-alice", "cookie-alice"})
        EXPECT_FALSE(signIn.err.contains(secret)) << signIn.err.toStdString();
    EXPECT_TRUE(signIn.err.contains("/sign-in")); // the debug lines were written

    EXPECT_EQ(qvapi({u"whoami"_s}).out, "alice\n");
    // The first title is marked with a season and an episode, the second without, so that the
    // history is tested for both forms.
    EXPECT_EQ(qvapi({u"mark-played"_s, u"tt0000002"_s, u"1"_s, u"2"_s}).status, 0);
    EXPECT_EQ(qvapi({u"mark-played"_s, u"tt0000003"_s}).status, 0);
    const QList<QByteArray> line = qvapi({u"history"_s, u"tt0000002"_s}).out.trimmed().split('\t');
    // trimmed() strips tabs from the end as well, so a count of six also means that the last field
    // is not empty. Its value is not compared.
    ASSERT_EQ(line.size(), 6);
    EXPECT_EQ(line.mid(0, 5), (QList<QByteArray>{"tt0000002", "1", "2", "1", "1"}));
    // Without a season and an episode the two fields are empty but keep their tabs, so the columns
    // after them stay in place.
    EXPECT_EQ(qvapi({u"history"_s, u"tt0000003"_s}).out.split('\t').mid(0, 5),
              (QList<QByteArray>{"tt0000003", "", "", "1", "1"}));

    EXPECT_EQ(qvapi({u"sync"_s}).status, 0);
    EXPECT_TRUE(service.history(u"token-alice"_s).contains(u"tt0000002/1/2"_s));
    // The output says only that the key is set; the value "agent" given above must not be printed.
    EXPECT_EQ(qvapi({u"config"_s}).out, "os-key: set\n");

    // An error status of the server has to reach the exit status of the tool.
    service.failPath(u"/sync"_s, {503, "{}"});
    EXPECT_EQ(qvapi({u"sync"_s}).status, 1);
    EXPECT_EQ(qvapi({u"sign-out"_s}).status, 0);
    EXPECT_EQ(qvapi({u"whoami"_s}).status, 1);
    EXPECT_EQ(qvapi({u"sign-in"_s, u"alice"_s, u"wrong"_s}).status, 1);
}

// The expected hash is the file size plus the little-endian 64-bit words of the first and the last
// 65536 bytes, all added up modulo 2^64.
TEST_F(QvapiToolTest, IdentifyHashesByTheMovieHashRule) {
    QTemporaryDir dir;
    // 204803 bytes: long enough that the two hashed blocks do not overlap, and no multiple of 8,
    // so the last block starts at 139267, which is not on an 8-byte boundary counted from the
    // start.
    QByteArray content(200 * 1024 + 3, Qt::Uninitialized);
    // Fills every byte, as the array starts uninitialised. The values run 7, 38, 69 and so on and
    // repeat after 256 bytes, so the hash is the same in each run.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 31 + 7) & 0xff);
    const QString path = dir.filePath(u"Some.Movie.mkv"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // The tool reads the file from another process, so the buffered bytes have to be written out
    // first.
    file.close();
    quint64 hash = quint64(content.size());
    for (qsizetype at = 0; at < 65536; at += 8)
        hash += qFromLittleEndian<quint64>(content.constData() + at);
    for (qsizetype at = content.size() - 65536; at + 8 <= content.size(); at += 8)
        hash += qFromLittleEndian<quint64>(content.constData() + at);
    // The fake is given the answer under this size and hash, so the right identifier in the output
    // shows that the tool worked out the same two numbers.
    service.identifyByHash(quint64(content.size()), hash, {{u"imdb_id"_s, u"tt0000042"_s}, {u"kind"_s, u"movie"_s}});
    const ToolRun run = qvapi({u"identify"_s, path});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The name is printed without its folder, and the two empty fields of a film keep their tabs.
    EXPECT_EQ(run.out, "Some.Movie.mkv\ttt0000042\t\t\n");
}

TEST_F(QvapiToolTest, EnvelopeCommands) {
    // 64 bytes of 0x5a, written as 128 hex digits for the command line.
    const QString mask = QString::fromLatin1(QByteArray(64, '\x5a').toHex());
    const ToolRun sealed = qvapi({u"envelope-seal"_s, u"--mode"_s, u"6"_s, u"--p1"_s, u"0102"_s, u"--p2"_s, u""_s,
                              u"--mask"_s, mask},
                             R"({"id":"x"})");
    ASSERT_EQ(sealed.status, 0) << sealed.err.toStdString();
    // The mode given on the command line is the first byte of the envelope.
    EXPECT_EQ(quint8(sealed.out[0]), 6);
    // The fake opens what the tool sealed, and below the tool opens what the fake sealed, so a
    // mistake the tool made alike in both directions would not cancel itself out.
    EXPECT_EQ(qvtest::FakeProductService::openEnvelope(sealed.out), QByteArray(R"({"id":"x"})"));
    const ToolRun opened = qvapi({u"envelope-open"_s}, qvtest::FakeProductService::sealEnvelope("plain bytes"));
    EXPECT_EQ(opened.out, "plain bytes");
    EXPECT_EQ(qvapi({u"envelope-open"_s}, QByteArray(68, 'x')).status, 1);
}

// The subscription commands print each notification; without a user nothing is sent.
TEST_F(QvapiToolTest, SubscriptionCommands) {
    // A series with one season and one episode, already released; the second episode is added only
    // later by airEpisode.
    const auto series = [](const QString& id) {
        return QVariantMap{{u"imdb_id"_s, id},
                           {u"title"_s, u"Show "_s + id},
                           {u"kind"_s, u"series"_s},
                           {u"seasons"_s, QVariantList{QVariantMap{
                                              {u"number"_s, 1},
                                              {u"episodes"_s, QVariantList{QVariantMap{{u"number"_s, 1},
                                                                                       {u"released"_s, u"20200101"_s}}}}}}}};
    };
    service.setTitle(u"tt0000001"_s, series(u"tt0000001"_s));
    service.setTitle(u"tt0000002"_s, series(u"tt0000002"_s));
    const ToolRun anonymous = qvapi({u"subscribe"_s, u"tt0000001"_s});
    EXPECT_EQ(anonymous.status, 1);
    EXPECT_TRUE(anonymous.err.startsWith("Sign In Required: In order to subscribe")) << anonymous.err.toStdString();
    EXPECT_TRUE(service.requestsTo(u"/subscribe"_s).isEmpty());

    service.addAccount(u"alice"_s, u"pw"_s);
    ASSERT_EQ(qvapi({u"sign-in"_s, u"alice"_s, u"pw"_s}).status, 0);
    const ToolRun subscribed = qvapi({u"subscribe"_s, u"tt0000001"_s});
    EXPECT_EQ(subscribed.status, 0) << subscribed.err.toStdString();
    EXPECT_EQ(subscribed.out, "subscribed tt0000001\n");
    service.setSubscriptions(u"token-alice"_s, {u"tt0000002"_s, u"tt0000001"_s});
    // The check of the start finds tt0000002, made elsewhere, while the list is printed.
    QList<QByteArray> lines = qvapi({u"subscriptions"_s}).out.trimmed().split('\n');
    // The notification may come before, between or after the lines of the list, so it is counted
    // and taken out before the order of the rest is compared.
    EXPECT_EQ(lines.removeAll("subscribed tt0000002"), 1);
    EXPECT_EQ(lines, (QList<QByteArray>{"tt0000002\tShow tt0000002", "tt0000001\tShow tt0000001"}));
    service.airEpisode(u"tt0000001"_s, 1, 2, u"20200108"_s);
    const ToolRun checked = qvapi({u"check-subscriptions"_s});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "new tt0000001 1 2\n"); // once, though the start checks as well
    EXPECT_EQ(qvapi({u"unsubscribe"_s, u"tt0000001"_s}).out, "unsubscribed tt0000001\n");

    service.setSuggestions(QVariantList{u"b.example"_s, u"a.example"_s});
    // The suggestions keep the order of the server, which here is not alphabetical.
    EXPECT_EQ(qvapi({u"suggest"_s, u"ex"_s}).out, "b.example\na.example\n");
    EXPECT_EQ(qvapi({u"report-site"_s, u"a.example"_s, u"no"_s}).status, 0);
    // Index 1 because another report came in before this one. value() returns an empty map when
    // there is no such report, so that case fails the comparison instead of reading past the end.
    EXPECT_EQ(service.reports().value(1), (QVariantMap{{u"k"_s, u"sr"_s}, {u"s"_s, u"a.example"_s}, {u"w"_s, false}}));
    EXPECT_EQ(qvapi({u"report-site"_s, u"a.example"_s, u"maybe"_s}).status, 1);
}

// The series switched on for automatic downloads are kept by their number, which a title
// named by its IMDb identifier alone is looked up for; without one the switch fails.
TEST_F(QvapiToolTest, AutomaticDownloadsKeepTheSeriesNumber) {
    service.addAccount(u"alice"_s, u"pw"_s);
    ASSERT_EQ(qvapi({u"sign-in"_s, u"alice"_s, u"pw"_s}).status, 0);
    const auto record = [](const QString& id) {
        return QVariantMap{{u"imdb_id"_s, id}, {u"title"_s, u"Show "_s + id}, {u"kind"_s, u"series"_s}};
    };
    QVariantMap numbered = record(u"tt0000007"_s);
    numbered.insert(u"id"_s, 7);
    service.setTitle(u"tt0000007"_s, numbered);
    service.setTitle(u"tt0000009"_s, record(u"tt0000009"_s)); // no number
    // Reads the settings straight from disk, out of every defaults file below the configuration
    // folder, so the test need not know which file the tool writes. The lists are joined, so a
    // second copy in another file would show as well.
    const auto stored = [] {
        QDirIterator files(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), {u"*.defaults"_s},
                           QDir::Files, QDirIterator::Subdirectories);
        QVariantList ids;
        while (files.hasNext())
            ids += platform::UserDefaults(files.next()).objectForKey(u"automatically-downloaded-subscriptions"_s).toList();
        return ids;
    };
    const ToolRun on = qvapi({u"auto-download"_s, u"tt0000007"_s, u"on"_s});
    EXPECT_EQ(on.status, 0) << on.err.toStdString();
    EXPECT_EQ(stored(), QVariantList{7});
    // The fake has no title for tt0000008 at all, and one without a number for tt0000009. Both
    // must fail with a message and leave the stored list as it was.
    for (const QString& id : {u"tt0000008"_s, u"tt0000009"_s}) {
        SCOPED_TRACE(id.toStdString());
        const ToolRun refused = qvapi({u"auto-download"_s, id, u"on"_s});
        EXPECT_EQ(refused.status, 1);
        EXPECT_FALSE(refused.err.isEmpty());
        EXPECT_EQ(stored(), QVariantList{7});
    }
}

} // namespace
