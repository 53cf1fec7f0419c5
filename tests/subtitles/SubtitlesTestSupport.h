#pragma once
// Helpers of the subtitles tests: running a Debian tool on bytes, and waiting on the
// main thread for a completion that may arrive on any thread.

#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <mutex>
#include <optional>

namespace subtitlestest {

// Standard output of `program` fed `input`; fails the test when it does not exit 0.
inline QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// One value handed over from any thread; wait() spins the main event loop meanwhile.
template <typename T> class Awaited {
public:
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        ++m_count;
    }
    // Whether a value arrived within the timeout.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return qvtest::waitUntil([this] { return count() > 0; }, timeout);
    }
    T value() {
        std::lock_guard lock(m_mutex);
        return *m_value;
    }
    int count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::optional<T> m_value;
    int m_count = 0;
};

} // namespace subtitlestest
