#pragma once
// What another process (the real program) has stored in its defaults file, read afresh.
//
// A process reads a settings file once and keeps what it read for as long as the file keeps
// its size and modification time. Two writes in one tick of the file system's clock can leave
// both the same: a box toggled right after another key was added (the start's count of message
// checks, stored as the first click of a test on a busy machine is handled) then stays unseen by
// a test that read the file in between, however long it waits. Each read here goes through a
// copy of its own, which the process has never read.

#include "platform/foundation/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

namespace qvtest {

inline QVariant storedDefault(const QString& file, const QString& key) {
    static int reads = 0;
    const QTemporaryDir copies;
    const QString copy = copies.filePath(QStringLiteral("read-%1.defaults").arg(++reads));
    if (!copies.isValid() || !QFile::copy(file, copy))
        return {};
    return platform::UserDefaults(copy).objectForKey(key);
}

} // namespace qvtest
