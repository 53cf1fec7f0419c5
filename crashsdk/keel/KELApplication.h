#pragma once
// Facts about the running application and its host that every part of the kit sends
// the same way: identifiers, versions, installation source, device-identifier consent,
// UUID strings, and the host's OS version, build and model. Thread-safe.
//
// On Linux: the OS version is /etc/os-release's VERSION_ID ("12" is 12.0.0), the build
// is the kernel release, the model is the DMI product name or else the machine. There is
// no store receipt, so the installation source is 3 for a build signed for distribution
// and 1 otherwise.

#include <QString>
#include <QUuid>

#include <array>

QString KELApplicationGetEscapedBundleIdentifier();
QString KELApplicationGetBundleVersion();
QString KELApplicationGetShortVersion();
QString KELApplicationGetDisplayName();
bool KELApplicationHasAppStoreReceipt();
bool KELApplicationIsSignedForDistribution();
int KELApplicationGetInstallationSource();
bool KELApplicationAllowsDeviceIdentifierReporting();
QString KELCreateUUIDString();
// The 36-character upper-case text of a UUID, hyphens and all, in one allocation (every
// analytics event takes a fresh one).
QString KELUUIDString(const QUuid& uuid);

std::array<qint64, 3> KELHostGetOSVersion();
QString KELHostGetOSBuildVersion();
QString KELHostGetOSDisplayVersion();
QString KELHostGetModel();

// The pieces the host facts are made of, as pure functions for tests.
std::array<qint64, 3> KELHostOSVersionFromOSRelease(const QByteArray& osRelease);
QString KELHostModelFrom(const QByteArray& productName, const QString& machine);
