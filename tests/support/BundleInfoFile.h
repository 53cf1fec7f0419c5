#pragma once
// Keeps every test on loopback: the live services' endpoints (Twitch, the live-TV
// service) point at a local port that nothing listens on, in this process (the
// shared test main sets them) and in the bundle information file a test hands a
// child program through QV_BUNDLE_INFO. A test that wants a fake sets its own
// address over them.

#include <QString>
#include <QVariantMap>

namespace qvtest {

// "http://127.0.0.1:1": nothing listens there, so a request fails at once.
[[nodiscard]] QString closedLocalURL();

// Each live endpoint key with closedLocalURL().
[[nodiscard]] QVariantMap closedLiveEndpoints();

// Lays closedLiveEndpoints() over the process's bundle information.
void closeLiveEndpoints();

// Writes a bundle information file at `path`: closedLiveEndpoints() with `values`
// laid over them. Returns whether it was written.
bool writeBundleInfo(const QString& path, const QVariantMap& values = {});

} // namespace qvtest
