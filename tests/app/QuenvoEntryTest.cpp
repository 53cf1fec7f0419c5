// The program entry: the main window, and a headless run that ends cleanly on SIGTERM.

#include "app/QVMainWindowController.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"
#include "widgets/WAYWindow.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// Whether process `pid` has installed a handler for `signal` (its SigCgt mask in /proc).
bool catchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Starts the program headless (offscreen), its address space capped at `limit` bytes when
// given; its standard error forwarded unless `readErrors`.
void startHeadless(QProcess& quenvo, std::optional<rlim_t> limit = std::nullopt, bool readErrors = false) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("MALLOC_ARENA_MAX"));
    quenvo.setProcessEnvironment(environment);
    if (!readErrors)
        quenvo.setProcessChannelMode(QProcess::ForwardedChannels);
    if (limit)
        quenvo.setChildProcessModifier([cap = *limit] {
            const rlimit bound{cap, cap};
            ::setrlimit(RLIMIT_AS, &bound);
        });
    quenvo.start(qvtest::path(QV_QUENVO_EXECUTABLE), {});
}

TEST(QuenvoEntry, MainWindowIsTitledQuenvo) {
    QVMainWindowController controller({[] { return std::shared_ptr<QVUser>(); }, {}, [] { return qsizetype(0); }, {}});
    controller.showWindow();
    EXPECT_EQ(controller.window()->windowTitle(), QStringLiteral("Quenvo"));
    EXPECT_TRUE(controller.window()->isVisible());
}

TEST(QuenvoEntry, RunsHeadlessUntilSigtermThenExitsCleanly) {
    QProcess quenvo;
    startHeadless(quenvo);
    ASSERT_TRUE(quenvo.waitForStarted(5000));

    // Once it handles SIGTERM, start-up has reached the event loop's set-up.
    ASSERT_TRUE(qvtest::waitUntil([&] { return catchesSignal(quenvo.processId(), SIGTERM); }, 20s));
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(quenvo.state(), QProcess::Running) << "it must keep running with no display";

    quenvo.terminate(); // SIGTERM
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit)
        << "SIGTERM must end the event loop, not the process";
    EXPECT_EQ(quenvo.exitCode(), 0);
}

// Under an address-space limit that leaves room for the program it runs as it does
// without one: each thread's malloc arena reserved 64 MiB, so a dozen threads took the
// limit and thread starts or allocations failed in Qt's and the kit's start-up.
TEST(QuenvoEntry, RunsUnderAnAddressSpaceLimitThatLeavesItRoom) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than any such limit";
#else
    QProcess quenvo;
    startHeadless(quenvo, rlim_t(768) << 20);
    ASSERT_TRUE(quenvo.waitForStarted(5000));

    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return quenvo.state() != QProcess::Running || catchesSignal(quenvo.processId(), SIGTERM); }, 20s));
    qvtest::spinEventLoop(500ms);
    ASSERT_EQ(quenvo.state(), QProcess::Running)
        << "it ended under the limit: " << (quenvo.exitStatus() == QProcess::CrashExit ? "signal" : "status")
        << " " << quenvo.exitCode();
    quenvo.terminate();
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenvo.exitCode(), 0);
#endif
}

// Under a limit too small for its libraries to start (GLib, GStreamer's registry and
// Qt's proxy lookup end the process on a signal when an allocation fails) the program
// says so in one line and ends with status 1 before any of them runs.
TEST(QuenvoEntry, RefusesInOneLineAnAddressSpaceLimitTooSmallToStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than any such limit";
#else
    QProcess quenvo;
    startHeadless(quenvo, rlim_t(200) << 20, /*readErrors=*/true);
    ASSERT_TRUE(quenvo.waitForStarted(5000));
    ASSERT_TRUE(quenvo.waitForFinished(20000));
    EXPECT_EQ(quenvo.exitStatus(), QProcess::NormalExit) << "ended on signal " << quenvo.exitCode();
    EXPECT_EQ(quenvo.exitCode(), 1);
    const QList<QByteArray> lines = quenvo.readAllStandardError().trimmed().split('\n');
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith("quenvo: cannot run: ")) << lines.first().toStdString();
#endif
}

} // namespace
