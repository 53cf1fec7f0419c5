#pragma once
// Where the product database and the other permanent stores keep their files: the
// roots of the application's storage folders (Application Support joined with the
// bundle identifier). The database itself (catalogue/QVDatabase) calls items and the
// release-name parser, which core/ cannot include, so it inherits these from here.
// Creates no folder. Safe on any thread.

#include <QString>

class QVDatabaseStorage {
public:
    static QString rootStorageDir();
    static QString storageDirWithName(const QString& name);
};
