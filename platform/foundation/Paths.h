#pragma once
// The user's standard folders, as the application's stores expect them.
// The stores append the bundle identifier and their own folder names and
// create what they need; these functions create nothing. Thread-safe.

#include <QString>

namespace platform::Paths {

// The user's Application Support folder: $XDG_DATA_HOME (~/.local/share).
QString applicationSupportDirectory();

// The user's Caches folder: $XDG_CACHE_HOME (~/.cache).
QString cachesDirectory();

// The folder of the user defaults file: $XDG_CONFIG_HOME (~/.config).
QString preferencesDirectory();

} // namespace platform::Paths
