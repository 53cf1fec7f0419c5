#include "tests/support/UPnPNamespace.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace qvtest {

bool insideUPnPNamespace() { return qEnvironmentVariableIsSet("QV_UPNP_NAMESPACE"); }

void handOverToUPnPNamespace(bool peers, const QStringList& extraScriptArguments) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QStringList arguments{qvtest::path(QV_UPNP_NAMESPACE_SCRIPT)};
    if (peers)
        arguments << u"--peers"_s << u"--fixtures"_s << qvtest::path("@build/tests/upnp-fixtures");
    arguments << extraScriptArguments << QCoreApplication::applicationFilePath()
              << u"--gtest_filter=%1.%2"_s.arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcess process;
    process.start(u"bash"_s, arguments);
    // The peers' start has a bound of its own in the script (a failure with their logs); this
    // one only ends a run that hangs, before ctest's bound would end it without its output.
    if (!process.waitForFinished(280000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the run inside the namespaces did not end:\n"
                      << (process.readAllStandardOutput() + process.readAllStandardError()).constData();
        return;
    }
    const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
    // 77 means only that this machine lacks the namespaces or the peers' programs; a peer that
    // is there but does not get ready fails the test.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 77) {
        GTEST_SKIP() << "no private namespaces or peers here: " << output.trimmed().constData();
    }
    EXPECT_EQ(process.exitCode(), 0) << output.constData();
    if (output.contains("[  SKIPPED ]"))
        GTEST_SKIP() << output.constData();
}

int establishedConnectionsTo(quint16 port) {
    QFile file(u"/proc/net/tcp"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && (fields.at(1) + ' ').endsWith(local) && fields.at(3) == "01")
            ++count;
    }
    return count;
}

} // namespace qvtest
