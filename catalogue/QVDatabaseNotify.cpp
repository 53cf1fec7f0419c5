/*
 * Posts to the default centre directly when already on the main thread, and otherwise through a
 * block on the main queue that holds its own copies of the name and values.
 */
#include "catalogue/QVDatabaseNotify.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace QVDatabaseNotify {

void postOnMain(const QString& name, const void* sender, const QVariantMap& userInfo) {
    if (platform::DispatchQueue::main()->isCurrent()) {
        platform::NotificationCenter::defaultCenter().post(name, sender, userInfo);
        return;
    }
    platform::dispatchAsyncMain(
        [=] { platform::NotificationCenter::defaultCenter().post(name, sender, userInfo); });
}

} // namespace QVDatabaseNotify
