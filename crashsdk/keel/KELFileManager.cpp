/*
 * Wraps directory, copy, rename and delete operations on files, reporting success as a bool and
 * keeping no state between calls.
 */
#include "crashsdk/keel/KELFileManager.h"

#include <QDir>
#include <QFile>

#include <cstdio>

bool KELFileManager::createDirectory(const QString& path) {
    return QDir().mkpath(path);
}

bool KELFileManager::copyItem(const QString& from, const QString& to) {
    QFile source(from);
    QFile target(to);
    // NewOnly refuses an existing target, and Unbuffered makes a short write show up in write()
    // itself.
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::NewOnly | QIODevice::Unbuffered))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (target.write(buffer, got) != got)
            return false;
    }
    return target.flush();
}

bool KELFileManager::moveItem(const QString& from, const QString& to) {
    // POSIX rename() replaces an existing target, which QFile::rename refuses to do.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool KELFileManager::removeItem(const QString& path) {
    return QFile::remove(path);
}
