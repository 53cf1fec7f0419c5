#pragma once
// The first gathering of a folder tree: every regular file whose extension passes a
// filter, with its size. Reads folders with getdents64 from descriptors opened
// relative to their parent, tests extensions on the raw name bytes and stats only
// matching names, so that a tree of many files costs little more than find(1).
// Folder links are not followed and the walk stays on the root's file system.
// Paths stay bytes, as the file system names them: a name that is not valid UTF-8
// (Latin-1 names from an old disk) is found like any other, and only its shown text
// is lossy.
//
// A walk runs on the calling thread and keeps no state between calls.

#include "platform/fswatch/ExtensionFilter.h"

#include <QByteArray>

#include <functional>

namespace platform {

class FileWalker {
public:
    struct Callbacks {
        // A folder about to be listed (opened as `fd`), so that it can be watched
        // before its entries are read. Returns false to skip the folder.
        std::function<bool(const QByteArray& path, int fd)> willListFolder;
        // A kept file, by its path's bytes.
        std::function<void(const QByteArray& path, qint64 size)> foundFile;
    };

    // Walks `root` (a folder path; a trailing "/" is dropped). Returns false when
    // the root itself cannot be opened as a folder.
    static bool walk(const QByteArray& root, const ExtensionFilter& filter, const Callbacks& callbacks);
};

} // namespace platform
