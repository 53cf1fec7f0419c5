// The shared main of every test executable.
//
// Each test process gets a private HOME and private XDG folders, so that settings,
// caches and databases written by one test never meet another test or the user's
// own files, and a QApplication on the offscreen platform so that widgets, timers
// and the main dispatch queue work without a display.

#include "platform/foundation/ProcessSetup.h"
#include "tests/support/BundleInfoFile.h"
#include "tests/support/SanitizerOptions.h"
#include "tests/support/TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

void pointEnvironmentAt(const QString& root) {
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("config"));
    set("XDG_DATA_HOME", QStringLiteral("data"));
    set("XDG_CACHE_HOME", QStringLiteral("cache"));
    set("XDG_STATE_HOME", QStringLiteral("state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

int main(int argc, char** argv) {
    // Line by line, as on a terminal: ctest reads a pipe, and a test it ends at its time
    // limit would otherwise take the failures it had printed with it, unwritten.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::prepareProcess();
    // A death test's child runs this program again, and ends without returning from here:
    // its folders go inside its parent's, which the parent removes.
    const bool deathTestChild = std::any_of(argv, argv + argc, [](const char* argument) {
        return std::string_view(argument).starts_with("--gtest_internal_run_death_test");
    });
    const QString parentRoot = QDir::cleanPath(qEnvironmentVariable("HOME") + QStringLiteral("/.."));
    const QString rootsFolder =
        deathTestChild && QFileInfo(parentRoot).fileName().startsWith(QStringLiteral("quenvo-test-"))
            ? parentRoot
            : QDir::tempPath();
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir root(rootsFolder + QStringLiteral("/quenvo-test-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create the test's temporary folder\n");
        return 1;
    }
    pointEnvironmentAt(root.path());
    // GStreamer keeps its plugin registry under the cache folder, which is private to each
    // process here: without a shared one, every process that touches GStreamer scans all
    // plugins again, seconds under a loaded CI machine. GStreamer writes the file whole and
    // renames it, so processes that run at once can share it.
    if (!qEnvironmentVariableIsSet("GST_REGISTRY"))
        qputenv("GST_REGISTRY", qvtest::path(QV_TEST_GST_REGISTRY).toLocal8Bit());
    // A few of the system's plugins (frei0r, LADSPA, LV2, libvisual) look for more under HOME,
    // which differs in every test process: GStreamer takes them for changed each time, runs
    // its plugin scanner on them and writes the whole registry again, a fifth of a second of
    // every process that plays through it. A registry newer than the system's plugin folder
    // is used as it stands; an older one, or none, is made again as before.
    if (!qEnvironmentVariableIsSet("GST_REGISTRY_UPDATE")) {
        const QFileInfo registry(qEnvironmentVariable("GST_REGISTRY"));
        const QFileInfo plugins(QStringLiteral(QV_TEST_GST_SYSTEM_PLUGINS));
        if (registry.exists() && plugins.exists() && registry.lastModified() > plugins.lastModified())
            qputenv("GST_REGISTRY_UPDATE", "no");
    }
    // No test multicasts on the machine's network: UPnP discovery stays off unless a test
    // that runs in its own network namespace turns it on.
    if (!qEnvironmentVariableIsSet("QV_UPNP_DISCOVERY"))
        qputenv("QV_UPNP_DISCOVERY", "off");
    // Nor does any test reach the live services: their endpoints point at a closed local port
    // unless a test points them at its fakes.
    qvtest::closeLiveEndpoints();
    // The crash-reporting kit talks to nothing outside: its endpoints point at a closed
    // local port, so that every program a test starts fails its requests at once. Tests that
    // talk to the fake service set their own.
    for (const char* endpoint : {"SettingsEndpoint", "ConfigureEndpoint", "FaultlineReportsEndpoint", "FaultlineBetaEndpoint"}) {
        if (!qEnvironmentVariableIsSet(endpoint))
            qputenv(endpoint, "http://127.0.0.1:1");
    }
    qvtest::passSanitizerOptionsToChildren();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Qt cannot remove what a test named with bytes that are not UTF-8 (it reads such names
    // back changed); the file system's own walk can.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(root.path()).toStdString()), ignored);
    return result;
}
