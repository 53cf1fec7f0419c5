#pragma once
// The first gathering of a folder tree: every regular file whose extension passes a
// filter, with its size. Reads folders with getdents64 from descriptors opened
// relative to their parent, tests extensions on the raw name bytes and stats only
// matching names, so that a tree of many files costs little more than find(1).
// Folder links are not followed and the walk stays on the root's file system.
// Names that are not valid UTF-8 are skipped (the callback is told), since a lossy
// conversion would name another file.
//
// A walk runs on the calling thread and keeps no state between calls.

#include "platform/fswatch/ExtensionFilter.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

class FileWalker {
public:
    struct Callbacks {
        // A folder about to be listed (opened as `fd`), so that it can be watched
        // before its entries are read. Returns false to skip the folder.
        std::function<bool(const QByteArray& path, int fd)> willListFolder;
        // A kept file.
        std::function<void(const QString& path, qint64 size)> foundFile;
        // A name skipped because it is not valid UTF-8 (a file, or a whole folder).
        std::function<void(const QByteArray& path)> skippedName;
    };

    // Walks `root` (a folder path; a trailing "/" is dropped). Returns false when
    // the root itself cannot be opened as a folder.
    static bool walk(const QByteArray& root, const ExtensionFilter& filter, const Callbacks& callbacks);
};

} // namespace platform
