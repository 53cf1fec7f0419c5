#pragma once
// Failures a fake service answers in place of its own replies, scripted per path
// by a test: a status with a body, a delay, a closed connection, for a number of
// requests or for all. Thread-safe: the test scripts, the server's thread answers.

#include "tests/support/ScriptedHttpServer.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

namespace qvtest {

class ScriptedFailures {
public:
    struct Failure {
        int status = 503;
        QByteArray body;
        QByteArray contentType = "application/json";
        std::chrono::milliseconds delay{0};
        bool close = false;
        int times = -1; // how many requests fail (-1: all)

        // The connection closed without an answer.
        [[nodiscard]] static Failure closing() {
            Failure failure;
            failure.close = true;
            return failure;
        }
    };

    void failPath(const QString& path, Failure failure);
    void clear();
    // The scripted answer for `path`, counting it; nothing when none is due.
    [[nodiscard]] std::optional<ScriptedHttpServer::Response> take(const QString& path);

private:
    std::mutex m_mutex;
    QHash<QString, Failure> m_failures;
};

} // namespace qvtest
