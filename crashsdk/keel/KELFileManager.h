#pragma once
// The file operations the settings download needs, behind a small interface so that a
// test can make one of them fail. Thread-safe (no state).

#include <QString>

class KELFileManager {
public:
    virtual ~KELFileManager() = default;
    virtual bool createDirectory(const QString& path);
    // Copies `from` to `to`, which must not exist; false on any short write.
    virtual bool copyItem(const QString& from, const QString& to);
    // Renames `from` over `to` in one step (both in one folder).
    virtual bool moveItem(const QString& from, const QString& to);
    virtual bool removeItem(const QString& path);
};
