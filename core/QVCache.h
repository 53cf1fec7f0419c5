#pragma once
// The root of the application's cache folders: the user's caches folder joined
// with the bundle identifier. Creates nothing; each user makes its own folder.
// Safe on any thread.

#include <QString>

class QVCache {
public:
    QVCache() = delete;

    static QString rootCacheDir();
    static QString cacheDirWithName(const QString& name);
};

// `base` joined with one more path component.
QString QVAppendPathComponent(const QString& base, const QString& component);
