// The real program's end while libvlc still works for it: libvlc runs threads of its own
// under a probe (its input, the demuxers and meta readers it loads), and the libraries'
// exit destructors must not run under them.

#include "tests/support/BundleInfoFile.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A Matroska film is probed by libvlc first; its server holds every answer to libvlc, so
// the probe is still in flight when SIGTERM comes. The program stops the probe and waits
// for it before its libraries end (a probe preloaded into it looks for libvlc's connection
// then), and ends with its own status.
TEST(QuenvoExit, AQuitWhileLibVLCProbesAFilmStopsTheProbeBeforeTheLibrariesEnd) {
    std::atomic<int> libvlcAsked = 0;
    qvtest::ScriptedHttpServer server;
    server.setResponder([&](const qvtest::ScriptedHttpServer::Request& request) {
        if (!request.header("User-Agent").contains("LibVLC"))
            return std::optional(qvtest::ScriptedHttpServer::Response::withBody({}, "text/plain", 404));
        ++libvlcAsked;
        qvtest::ScriptedHttpServer::Response held;
        held.delay = 10min;
        return std::optional(held);
    });
    // The program's own information, with the product service where nothing answers.
    QFile info(qvtest::path(QV_APP_INFO));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    QVariantMap values = QJsonDocument::fromJson(info.readAll()).object().toVariantMap();
    values.insert(u"QVServiceURL"_s, qvtest::closedLocalURL());
    QTemporaryDir bundle;
    ASSERT_TRUE(qvtest::writeBundleInfo(bundle.filePath(u"Info.json"_s), values));

    QProcess quenvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QV_BUNDLE_INFO"_s, bundle.filePath(u"Info.json"_s));
    environment.insert(u"LD_PRELOAD"_s, qvtest::path(QV_EXIT_PROBE));
    environment.insert(u"QV_EXIT_PROBE_PORT"_s, QString::number(server.port()));
#if defined(__SANITIZE_ADDRESS__)
    // The probe comes before the sanitizer's runtime in the list of libraries.
    environment.insert(u"ASAN_OPTIONS"_s,
                       environment.value(u"ASAN_OPTIONS"_s) + u":verify_asan_link_order=0"_s);
#endif
    quenvo.setProcessEnvironment(environment);
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {server.url(u"/film.mkv"_s).toString()});
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    if (!qvtest::waitUntil([&] { return libvlcAsked > 0 || quenvo.state() == QProcess::NotRunning; }, 60s)) {
        quenvo.kill();
        quenvo.waitForFinished();
        FAIL() << "libvlc never asked for the film";
    }
    ASSERT_EQ(quenvo.state(), QProcess::Running) << quenvo.readAllStandardError().toStdString();

    QElapsedTimer quit;
    quit.start();
    quenvo.terminate();
    const bool ended = quenvo.waitForFinished(60000);
    if (!ended) {
        quenvo.kill();
        quenvo.waitForFinished();
    }
    const QByteArray errors = quenvo.readAllStandardError();
    ASSERT_TRUE(ended) << "still running a minute after SIGTERM\n" << errors.toStdString();
    std::printf("the quit took %lld ms\n", static_cast<long long>(quit.elapsed()));
    EXPECT_FALSE(errors.contains("exit probe:")) << errors.toStdString();
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(quenvo.exitCode(), 0) << errors.toStdString();
}
