/*
 * Creates folders and files for the libraries tests, with names and contents that keep runs apart
 * and make data easy to check.
 */
#include "tests/libraries/LibrariesTestSupport.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace qvtest {

QString freshFolder(const QString& name) {
    const QString path = testRoot() + QStringLiteral("/") + name + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

QString writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
    return path;
}

// Neighbouring bytes differ, so data read from a wrong offset shows: byte 8 is 255, and byte 9 is
// 286 mod 256, which is 30.
QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 256);
    return bytes;
}

QString descriptionOf(const std::optional<platform::Error>& error) {
    return error ? error->localizedDescription() : QString();
}

} // namespace qvtest
