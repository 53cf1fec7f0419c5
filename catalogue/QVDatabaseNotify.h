#pragma once
// Posting the database's notifications on the main thread: at once when called there,
// otherwise queued to the main queue without waiting. Safe on any thread.

#include <QString>
#include <QVariantMap>

namespace QVDatabaseNotify {

void postOnMain(const QString& name, const void* sender, const QVariantMap& userInfo);

} // namespace QVDatabaseNotify
