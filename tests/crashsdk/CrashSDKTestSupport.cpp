/*
 * Changes process-wide state in constructors (bundle values, the log sink, observers, environment
 * variables, the file size limit) and undoes it in destructors, so that a test bounds a change
 * with a block. What the kit's callbacks write to lives behind shared pointers, which the
 * callbacks hold too.
 */
#include "tests/crashsdk/CrashSDKTestSupport.h"

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELNotificationCenter.h"

#include <csignal>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace crashtest {

InfoOverride::InfoOverride(std::initializer_list<std::pair<QString, QVariant>> values) {
    for (const auto& [key, value] : values)
        KELBundle::setInfoValue(key, value);
}

InfoOverride::~InfoOverride() {
    KELBundle::resetInfoOverrides();
}

QVariantMap validKeelDictionary() {
    return {{u"APIKey"_s, u"0123456789abcdef0123456789abcdef01234567"_s},
            {u"Kits"_s, QVariantList{QVariantMap{{u"KitName"_s, u"Faultline"_s}, {u"KitInfo"_s, QVariantMap()}}}}};
}

// Owned by the catcher and its sink together, so a sink call that outlasts the catcher still has a
// valid mutex and list.
struct LogCatcher::State {
    mutable std::mutex mutex;
    QStringList lines;
};

LogCatcher::LogCatcher()
    : state_(std::make_shared<State>()) {
    KELLog::setSink([state = state_](const QString& line) {
        std::lock_guard lock(state->mutex);
        state->lines.append(line);
    });
}

LogCatcher::~LogCatcher() {
    KELLog::setSink({});
}

QStringList LogCatcher::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool LogCatcher::contains(const QString& text) const {
    for (const QString& line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

NotificationCount::NotificationCount(const QString& name) {
    token_ = KELNotificationCenter::defaultCenter().addObserver(name, [count = count_](const QString&) { ++*count; });
}

NotificationCount::~NotificationCount() {
    KELNotificationCenter::defaultCenter().removeObserver(token_);
}

EnvironmentOverride::EnvironmentOverride(const char* name, const QByteArray& value)
    : name_(name), previous_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

EnvironmentOverride::~EnvironmentOverride() {
    // qgetenv gives an empty array for an unset and for an empty variable alike; wasSet_ tells the
    // two apart.
    if (wasSet_)
        qputenv(name_.constData(), previous_);
    else
        qunsetenv(name_.constData());
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    // Ignored before the limit drops, because SIGXFSZ ends the process by default; the destructor
    // goes the opposite way round.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Just the soft limit moves: the hard one stays, so an unprivileged process can raise the
    // limit again afterwards.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}

} // namespace crashtest
