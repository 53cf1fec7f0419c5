/*
 * Tells whether the process runs as an extension, and counts the activities that should hold up
 * quitting. The count is shared by the whole process behind one mutex: beginning an activity
 * raises it, ending one lowers it, and waiters are woken when it reaches zero. Only options with
 * at least one of the two termination bits count, and the token carries the options so that the
 * end makes the same choice as the beginning.
 */
#include "crashsdk/reports/FLTApplication.h"

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

struct Activities {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Activities& activities() {
    static Activities state;
    return state;
}

bool keepsProcess(quint64 options) {
    return options & (FLTActivitySuddenTerminationDisabled | FLTActivityAutomaticTerminationDisabled);
}

} // namespace

std::optional<QString> FLTApplicationExtensionPointIdentifier() {
    const QVariant extension = KELBundle::objectForInfoDictionaryKey(u"NSExtension"_s);
    if (!extension.isValid())
        return std::nullopt;
    if (extension.typeId() != QMetaType::QVariantMap) {
        FLTSDKLog("%s: Error: NSExtension Info.plist entry is mal-formed\n", __func__);
        return std::nullopt;
    }
    const QVariant identifier = extension.toMap().value(u"NSExtensionPointIdentifier"_s);
    // An absent identifier is an invalid variant, not a string, so it is logged and refused here
    // too.
    if (identifier.typeId() != QMetaType::QString) {
        FLTSDKLog("%s: Error: NSExtensionPointIdentifier Info.plist entry is mal-formed\n", __func__);
        return std::nullopt;
    }
    return identifier.toString();
}

bool FLTApplicationIsExtension() {
    return FLTApplicationExtensionPointIdentifier().has_value();
}

QVariantMap FLTApplicationBeginActivity(quint64 options, const QString& reason) {
    if (keepsProcess(options)) {
        std::lock_guard lock(activities().mutex);
        ++activities().count;
    }
    return {{u"options"_s, options}, {u"reason"_s, reason}};
}

// End each token once: a second end would take away the count of another activity still running.
void FLTApplicationEndActivity(const QVariantMap& token) {
    if (token.isEmpty() || !keepsProcess(token.value(u"options"_s).toULongLong()))
        return;
    std::lock_guard lock(activities().mutex);
    if (activities().count > 0 && --activities().count == 0)
        activities().ended.notify_all();
}

void FLTApplicationActivity(quint64 options, const QString& reason, const std::function<void()>& block) {
    const QVariantMap token = FLTApplicationBeginActivity(options, reason);
    block();
    FLTApplicationEndActivity(token);
}

int FLTApplicationActivityCount() {
    std::lock_guard lock(activities().mutex);
    return activities().count;
}

bool FLTApplicationWaitForActivities(std::chrono::milliseconds timeout) {
    std::unique_lock lock(activities().mutex);
    // The wait releases the mutex, so activities can end meanwhile; the predicate covers a count
    // already at zero and stray wake-ups.
    return activities().ended.wait_for(lock, timeout, [] { return activities().count == 0; });
}
