#pragma once
// Helpers of the crash-reporting kit's tests: bundle-information overrides undone at the
// end of a test, a catcher of the kit's console lines, and a count of notifications.
// Main thread only.

#include "crashsdk/base/KELError.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>

namespace crashtest {

// Lays keys over the bundle information for the life of the object.
class InfoOverride {
public:
    InfoOverride(std::initializer_list<std::pair<QString, QVariant>> values);
    ~InfoOverride();
};

// A valid "Keel" dictionary, as the application's Info.json has it.
QVariantMap validKeelDictionary();

// Collects the kit's console lines for the life of the object.
class LogCatcher {
public:
    LogCatcher();
    ~LogCatcher();
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] bool contains(const QString& text) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Counts posts of one notification for the life of the object.
class NotificationCount {
public:
    explicit NotificationCount(const QString& name);
    ~NotificationCount();
    [[nodiscard]] int count() const { return count_->load(); }

private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    quint64 token_ = 0;
};

// Sets an environment variable for the life of the object (unset afterwards).
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const QByteArray& value);
    ~EnvironmentOverride();

private:
    QByteArray name_;
    QByteArray previous_;
    bool wasSet_;
};

// A full disk for the life of the object: no file of the process grows past `bytes`
// (RLIMIT_FSIZE; SIGXFSZ ignored, so that a write past it fails with EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long previous_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

} // namespace crashtest
