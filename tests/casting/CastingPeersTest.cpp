// Casting and media servers against Debian's minidlna and gmediarender, each test run again by
// this executable inside private network namespaces (tests/Netvane/upnp-namespace.sh).

#include "Netvane/UPNPHTTPServer.h"
#include "casting/QVLibrariesUPnPBridge.h"
#include "casting/QVUPNPFile.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/UPnPNamespace.h"
#include "tests/support/TestPaths.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString serverName = u"Quenvo Test Server"_s;
const QString mediaItems = u"http://10.78.0.2:8200/MediaItems/"_s;

struct CastctlRun {
    int status = -1;
    QStringList lines;
    QString errors;
};

CastctlRun castctl(const QStringList& arguments, int timeoutMs = 30000) {
    QProcess process;
    // The shared control point lives until exit by design; leak checking stays with this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ASAN_OPTIONS"_s, environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    process.setProcessEnvironment(environment);
    process.start(qvtest::path(QV_CASTCTL), arguments);
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    process.waitForFinished();
    CastctlRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// castctl play of the server's 3 s clip with the server's own subtitle link: the renderer
// holds that link, the clip plays to its end and the renderer's stop is heard within 2 s of
// it. The clip's end is taken as the first time line near the duration (the estimate never
// runs ahead of the renderer, which counts whole seconds), or the stop when it comes first.
void expectPlayedToTheEnd(const QString& movie, const QString& subtitles) {
    const CastctlRun play = castctl({u"play"_s, u"--renderer"_s, u"Quenvo Test Renderer"_s, u"--title"_s,
                                     u"Tom & Jerry"_s, u"--subtitles"_s, subtitles, u"--seconds"_s, u"60"_s, movie},
                                    90000);
    const QString joined = play.lines.join(u'\n');
    const auto at = [&](const QString& event, const QString& value = {}) {
        for (const QString& line : play.lines)
            if (line.section(u'\t', 1, 1) == event && (value.isEmpty() || line.section(u'\t', 2, 2) == value))
                return line.section(u'\t', 0, 0).toDouble();
        return -1.0;
    };
    EXPECT_EQ(play.status, 0) << play.errors.toStdString();
    ASSERT_FALSE(play.lines.isEmpty());
    EXPECT_TRUE(play.lines.front().endsWith(u"\tprepared\t-"_s)) << joined.toStdString();
    EXPECT_GE(at(u"subtitles"_s, subtitles), 0) << "the renderer holds the server's link\n" << joined.toStdString();
    EXPECT_TRUE(play.lines.back().endsWith(u"\tdidStop\t-"_s)) << joined.toStdString();
    EXPECT_TRUE(play.lines.contains(QRegularExpression(u"^[0-9.]+\tduration\t3\\.000$"_s))) << joined.toStdString();
    EXPECT_TRUE(play.lines.contains(QRegularExpression(u"^[0-9.]+\ttime\t[1-3]\\.[0-9]{3}$"_s))) << joined.toStdString();
    for (const QString& line : play.lines) {
        if (line.section(u'\t', 1, 1) == u"time"_s) {
            EXPECT_LE(line.section(u'\t', 2, 2).toDouble(), 3.0) << "the time never passes the clip's duration";
        }
    }
    ASSERT_GE(at(u"didPlay"_s), at(u"prepared"_s));
    const double stopped = at(u"didStop"_s);
    ASSERT_GE(stopped, 0) << joined.toStdString();
    EXPECT_GE(stopped - at(u"didPlay"_s), 2.0) << "a 3 s clip does not end sooner\n" << joined.toStdString();
    double end = stopped;
    for (const QString& line : play.lines) {
        if (line.section(u'\t', 1, 1) == u"time"_s && line.section(u'\t', 2, 2).toDouble() >= 2.95) {
            end = std::min(end, line.section(u'\t', 0, 0).toDouble());
            break;
        }
    }
    EXPECT_LE(stopped - end, 2.0) << joined.toStdString();
}

TEST(CastingPeers, RealServerThroughTheRegistryGivesEachVideoOnce) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    // minidlna opens a connection to the event callback when its ContentDirectory is
    // subscribed and never writes on it; a short head time-out closes it before the end.
    UPNPHTTPServer::setDefaultHeadTimeout(1s);
    QVSettingsManager::sharedManager().setBool(false, QString(QVSettingsKey::IgnoreSmallVideos));
    // What is waited for is the server's library with both its videos; the bounds only end
    // a run that would never get there, however busy the machine.
    auto registry = QVLibrariesRegistry::create({QVLibrariesUPnPBridge::create(), nullptr, nullptr});
    ASSERT_TRUE(qvtest::waitUntil([&] { return !registry->libraries().isEmpty(); }, 30s));
    ASSERT_EQ(registry->libraries().size(), 1);
    const auto library = std::dynamic_pointer_cast<QVFilesLibrary>(registry->libraries().front());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->libraryTitle(), serverName);
    EXPECT_EQ(library->libraryType(), 3);
    ASSERT_TRUE(qvtest::waitUntil([&] { return library->videos().size() >= 2; }, 60s)) << library->videos().size();

    // The server lists every video under several views; the library has each once, and no audio.
    QMap<QString, std::shared_ptr<QVUPNPFile>> files;
    for (const auto& video : library->videos()) {
        const auto item = std::dynamic_pointer_cast<QVFileItem>(video);
        ASSERT_TRUE(item);
        const auto file = std::dynamic_pointer_cast<QVUPNPFile>(item->file());
        ASSERT_TRUE(file);
        files.insert(file->basename(), file);
    }
    ASSERT_EQ(library->videos().size(), 2);
    ASSERT_EQ(files.keys(), (QStringList{u"Quenvo Test Movie.mp4"_s, u"clip.mkv"_s}));
    const auto movie = files.value(u"Quenvo Test Movie.mp4"_s);
    const auto clip = files.value(u"clip.mkv"_s);
    EXPECT_TRUE(movie->URL().toString().startsWith(mediaItems)) << movie->URL().toString().toStdString();
    EXPECT_TRUE(movie->URL().toString().endsWith(u".mp4"_s));
    EXPECT_GT(movie->fileSize(), 0);
    const QUrl subtitles(movie->subtitlesURLString());
    EXPECT_EQ(subtitles.scheme(), u"http"_s);
    EXPECT_TRUE(subtitles.path().endsWith(u".srt"_s)) << subtitles.toString().toStdString();
    EXPECT_TRUE(clip->URL().toString().endsWith(u".mkv"_s));
    EXPECT_TRUE(clip->subtitlesURLString().isEmpty());
    QVSettingsManager::sharedManager().setValue({}, QString(QVSettingsKey::IgnoreSmallVideos));
    const quint16 callback = UPNPManager::sharedManager()->upnpEvents()->server()->port();
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::establishedConnectionsTo(callback) == 0; }, 20s));
}

TEST(CastingPeers, CastctlWorksOnBothPeers) {
    QV_RUN_IN_UPNP_NAMESPACES(true)
    const CastctlRun scan = castctl({u"scan"_s, u"--server"_s, serverName});
    ASSERT_EQ(scan.status, 0) << scan.errors.toStdString();
    ASSERT_EQ(scan.lines.size(), 2) << scan.lines.join(u'\n').toStdString();
    QMap<QString, QStringList> rows;
    for (const QString& line : scan.lines)
        rows.insert(line.section(u'\t', 0, 0), line.split(u'\t'));
    ASSERT_EQ(rows.keys(), (QStringList{u"Quenvo Test Movie.mp4"_s, u"clip.mkv"_s}));
    const QStringList movie = rows.value(u"Quenvo Test Movie.mp4"_s);
    ASSERT_EQ(movie.size(), 4);
    EXPECT_GT(movie[1].toLongLong(), 0);
    EXPECT_TRUE(movie[2].startsWith(mediaItems));
    EXPECT_TRUE(movie[3].startsWith(u"http://10.78.0.2:8200/"_s) && movie[3].endsWith(u".srt"_s)) << movie[3].toStdString();
    EXPECT_EQ(rows.value(u"clip.mkv"_s).value(3), u"-"_s);

    const CastctlRun missing = castctl({u"scan"_s, u"--server"_s, u"No Such Server"_s, u"--seconds"_s, u"1"_s});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.lines.isEmpty());
    EXPECT_TRUE(missing.errors.contains(u"No Such Server"_s)) << missing.errors.toStdString();
    EXPECT_EQ(castctl({u"scan"_s}).status, 2);

    // Long enough for a busy machine to load the renderer's description and fetch its icon.
    const CastctlRun renderers = castctl({u"renderers"_s, u"--seconds"_s, u"5"_s});
    ASSERT_EQ(renderers.status, 0) << renderers.errors.toStdString();
    ASSERT_EQ(renderers.lines.size(), 1) << renderers.lines.join(u'\n').toStdString();
    const QStringList renderer = renderers.lines.front().split(u'\t');
    ASSERT_EQ(renderer.size(), 3);
    EXPECT_EQ(renderer[0], u"Quenvo Test Renderer"_s);
    EXPECT_TRUE(renderer[1].startsWith(u"uuid:6b1b9d3e-51a5-4b7e-9f42-quenvo000001::"_s)) << renderer[1].toStdString();
    EXPECT_EQ(renderer[2], u"3"_s) << "seeks and sets the volume";

    expectPlayedToTheEnd(movie[2], movie[3]);
}

// On a network whose default route does not lead to the renderer (none at all, or one
// through a VPN it cannot reach), casting still ends with the clip.
class CastingPeersLayouts : public ::testing::TestWithParam<const char*> {};

TEST_P(CastingPeersLayouts, CastctlPlayEndsWithTheClip) {
    if (!qvtest::insideUPnPNamespace()) {
        qvtest::handOverToUPnPNamespace(true, {u"--layout"_s, QString::fromLatin1(GetParam())});
        return;
    }
    const CastctlRun scan = castctl({u"scan"_s, u"--server"_s, serverName});
    ASSERT_EQ(scan.status, 0) << scan.errors.toStdString();
    for (const QString& line : scan.lines) {
        const QStringList row = line.split(u'\t');
        if (row.value(0) == u"Quenvo Test Movie.mp4"_s)
            return expectPlayedToTheEnd(row.value(2), row.value(3));
    }
    FAIL() << scan.lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, CastingPeersLayouts, ::testing::Values("no-default-route", "vpn"),
                         [](const auto& param) {
                             return std::string(param.param == std::string("vpn") ? "Vpn" : "NoDefaultRoute");
                         });

} // namespace
