#pragma once
// A downloads manager on temporary folders with a clock the test moves, and the
// helpers the downloads tests share.

#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVDownloadsManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace downloadstest {

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Deterministic bytes that differ at every offset, so a splice shows.
inline QByteArray patternBytes(qint64 size, char seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251 + seed) & 0xff);
    return bytes;
}

class DownloadsFixture : public ::testing::Test {
protected:
    QVDownloadsManager::Configuration configuration() {
        QVDownloadsManager::Configuration configuration;
        configuration.identifier = QStringLiteral("org.quenvo.test");
        configuration.listPath = root.path() + QStringLiteral("/downloads/qvdownloads.plist");
        configuration.sessionFolder = root.path() + QStringLiteral("/downloads/session");
        configuration.downloadsFolder = root.path() + QStringLiteral("/Downloads");
        configuration.clock = [this] { return time; };
        return configuration;
    }

    std::shared_ptr<QVDownloadsManager> make() { return QVDownloadsManager::make(configuration()); }

    // Waits until the record has completed.
    static bool waitForCompletion(const std::shared_ptr<QVActiveDownload>& record, int seconds = 20) {
        return qvtest::waitUntil([&] { return record->isComplete(); }, std::chrono::seconds(seconds));
    }

    QTemporaryDir root;
    double time = 1000;
};

} // namespace downloadstest
