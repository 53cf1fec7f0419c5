#pragma once
// A private folder with qvserver_fake in it as "qvserver", its script and its logs, and
// helpers to wait on what the fake logged. Main thread only.

#include "torrents/QVServerManager.h"

#include "tests/support/TestHelpers.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace companiontest {

class CompanionFolder {
public:
    explicit CompanionFolder(const QJsonObject& script = {}, bool withProgram = true) {
        if (withProgram)
            QFile::link(qvtest::path(QV_QVSERVER_FAKE), path() + QStringLiteral("/qvserver"));
        setScript(script);
    }
    QString path() const { return m_dir.path(); }
    void setScript(const QJsonObject& script) const {
        QFile file(path() + QStringLiteral("/qvserver-script.json"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(script).toJson());
    }
    // A manager for this folder that does not browse the network.
    std::shared_ptr<QVServerManager> manager(double searchTimeout = 5) const {
        return std::make_shared<QVServerManager>(path(), searchTimeout, 30);
    }
    QStringList log() const {
        QFile file(path() + QStringLiteral("/qvserver.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList logLines(const QString& prefix) const {
        QStringList lines;
        for (const QString& line : log()) {
            if (line.startsWith(prefix))
                lines << line;
        }
        return lines;
    }
    bool waitForLog(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return qvtest::waitUntil([&] { return log().contains(line); }, timeout);
    }
    QByteArray rawConnection(int number) const {
        QFile file(path() + QStringLiteral("/conn-%1.bin").arg(number));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A real file of `size` known bytes for the fake to serve.
    QString makeFile(const QString& name, qsizetype size) const {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        QFile file(path() + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return file.fileName();
    }

private:
    QTemporaryDir m_dir;
};

// The request bytes of a command: the count, then each string with its length.
inline QByteArray requestBytes(const QStringList& strings) {
    auto word = [](quint32 value) {
        QByteArray bytes(4, Qt::Uninitialized);
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    QByteArray bytes = word(static_cast<quint32>(strings.size()));
    for (const QString& string : strings) {
        const QByteArray utf8 = string.toUtf8();
        bytes += word(static_cast<quint32>(utf8.size())) + utf8;
    }
    return bytes;
}

// Resolves the manager's server on the event loop and answers host and port.
struct Resolved {
    bool done = false;
    QString host;
    qint64 port = 0;
    std::optional<platform::Error> error;
};
inline std::shared_ptr<Resolved> resolve(const std::shared_ptr<QVServerManager>& manager) {
    auto result = std::make_shared<Resolved>();
    manager->resolveQVServerWithCompletion(
        [result](const QString& host, qint64 port, const std::optional<platform::Error>& error) {
            platform::dispatchAsyncMain([result, host, port, error] {
                result->host = host;
                result->port = port;
                result->error = error;
                result->done = true;
            });
        });
    return result;
}

} // namespace companiontest
