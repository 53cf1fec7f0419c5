#pragma once
#include "tests/support/TestPaths.h"
// Reading the committed fixtures of the torrent tests.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray torrentsFixture(const QString& name) {
    QFile file(qvtest::path(QV_TORRENTS_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
