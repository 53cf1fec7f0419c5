/*
 * Records keys and user details into the key files of an earlier run's report. The user setters
 * translate to fixed internal keys, and both kinds of key end in one helper, which pairs this
 * report's file paths with the limits of the running crash context. The helper waits for the
 * logging queue before it returns, so a setter blocks its caller until the queued work is done.
 * Internal and user keys have separate files and separate counts, which live as long as the
 * object.
 */
#include "crashsdk/reports/FLTReport.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTUserLogging.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

QByteArray contentPath(const FLTInternalReport& report, const char* name) {
    return QFile::encodeName(report.pathForContentFile(QString::fromLatin1(name)));
}

void record(const QVariant& value, const QString& key, const QByteArray& incremental, const QByteArray& compacted,
            bool internal, uint32_t* count) {
    if (!FLTContextIsInitialized())
        return;
    // Only the limits come from the running context; the file paths must stay those of the earlier
    // report, or its keys would land in the current one.
    const FLTUserLoggingReadonlyContext& logging = FLTContextGlobal.readonly->logging;
    const FLTUserLoggingKVStorage& limits = internal ? logging.internalKVStorage : logging.userKVStorage;
    const FLTUserLoggingKVStorage storage{incremental.constData(), compacted.constData(), limits.incrementalLimit,
                                          limits.maxKeys};
    FLTUserLoggingRecordKeyValue(key, value, &storage, count);
    // A write may queue a compaction that reads the description: let it run before the
    // description goes out of scope.
    FLTLoggingQueue().sync([] {});
}

} // namespace

// The paths are computed from the member, as the parameter has already been moved from; this needs
// internalReport_ to stay declared before them. They are taken once, so a later setPath on the
// report does not redirect the keys.
FLTReport::FLTReport(std::shared_ptr<FLTInternalReport> internalReport)
    : internalReport_(std::move(internalReport)),
      internalCompacted_(contentPath(*internalReport_, FLTRecordNames::internalCompactedKV)),
      internalIncremental_(contentPath(*internalReport_, FLTRecordNames::internalIncrementalKV)),
      userCompacted_(contentPath(*internalReport_, FLTRecordNames::userCompactedKV)),
      userIncremental_(contentPath(*internalReport_, FLTRecordNames::userIncrementalKV)) {}

void FLTReport::setUserIdentifier(const QString& identifier) {
    recordValueForInternalKey(identifier, u"com.faultline.user-id"_s);
}

void FLTReport::setUserName(const QString& name) {
    recordValueForInternalKey(name, u"com.faultline.user-name"_s);
}

void FLTReport::setUserEmail(const QString& email) {
    recordValueForInternalKey(email, u"com.faultline.user-email"_s);
}

void FLTReport::setObjectValue(const QVariant& value, const QString& key) {
    recordValueForUserKey(value, key);
}

void FLTReport::recordValueForInternalKey(const QVariant& value, const QString& key) {
    record(value, key, internalIncremental_, internalCompacted_, true, &internalKeyCount_);
}

void FLTReport::recordValueForUserKey(const QVariant& value, const QString& key) {
    record(value, key, userIncremental_, userCompacted_, false, &userKeyCount_);
}
