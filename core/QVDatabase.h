#pragma once
// The product database. For now it holds only the roots of the application's
// permanent storage folders (Application Support joined with the bundle
// identifier); the database itself comes later. Creates no folder. Safe on any thread.

#include <QString>

class QVDatabase {
public:
    static QString rootStorageDir();
    static QString storageDirWithName(const QString& name);
};
