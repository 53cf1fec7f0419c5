#pragma once
// The application-state notifications analytics listens for, taken from the Qt
// application and posted on the kit's notification centre:
//   aboutToQuit                          -> "NSApplicationWillTerminateNotification"
//   applicationStateChanged to inactive  -> "NSApplicationWillResignActiveNotification"
//   applicationStateChanged to active    -> "NSApplicationDidBecomeActiveNotification"
// and, for the crash kit's background-state key, "NSApplicationDidResignActiveNotification"
// (inactive) and "NSApplicationWillBecomeActiveNotification" (active).
// Thread rules: install() may be called from any thread, once a Qt application exists; the
// connections are made on the main thread, once per process. Notifications post there.

namespace FLTApplicationNotifications {

void install();

} // namespace FLTApplicationNotifications
