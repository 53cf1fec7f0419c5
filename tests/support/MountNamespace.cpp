/*
 * Runs the current test a second time in a child process under unshare and turns the child's
 * outcome into this test's own. An environment variable marks the child, so that it runs the
 * test's body instead of handing over again.
 */
#include "tests/support/MountNamespace.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace qvtest {

bool insideMountNamespace() {
    return qEnvironmentVariableIsSet("QV_MOUNT_NAMESPACE");
}

void handOverToMountNamespace() {
    QProcess probe;
    probe.start(u"unshare"_s, {u"--mount"_s, u"true"_s});
    // The skip returns from this function only; the macro's own return is what keeps the test's
    // body from running out here.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe.readAllStandardError().trimmed().constData();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QV_MOUNT_NAMESPACE"_s, u"1"_s);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names just the running test, so the child repeats no other.
    process.start(u"unshare"_s,
                  {u"--mount"_s, u"--propagation"_s, u"private"_s, QCoreApplication::applicationFilePath(),
                   u"--gtest_filter=%1.%2"_s.arg(QString::fromUtf8(info->test_suite_name()),
                                                  QString::fromUtf8(info->name()))});
    if (!process.waitForFinished(100000)) {
        // What it had said tells where it stood.
        const QByteArray said = process.readAll();
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the run inside the mount namespace did not end; it had said:\n" << said.constData();
        return;
    }
    const QByteArray output = process.readAll();
    EXPECT_EQ(process.exitCode(), 0) << output.constData();
    // A skipped test also exits with 0, so only the output tells a skip from a pass.
    if (output.contains("[  SKIPPED ]"))
        GTEST_SKIP() << output.constData();
}

} // namespace qvtest
