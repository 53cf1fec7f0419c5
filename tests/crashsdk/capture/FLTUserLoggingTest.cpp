/*
 * Exercises the key-value, log, error and custom exception files that the process's crash context
 * writes. The recording calls finish on queues, so a test drains them before it reads a file,
 * while the tests that call the write and compaction functions directly do so inside
 * FLTLoggingQueue().sync. Results are read back from disk through the record reader and decoded
 * from hex. The context and its counters are shared by the tests in a process, so the fixture
 * resets them before each one.
 */
#include "CaptureTestSupport.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTException.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTUserLogging.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <map>

namespace {

QString path(const char* name) {
    return capturetest::reportDirectory() + QLatin1Char('/') + QLatin1String(name);
}

// Key -> value (null for a removal) of a key-value file, decoded from hex.
std::map<QByteArray, QVariant> kvFile(const char* name) {
    // A later entry for a key replaces an earlier one. A removal stays in the map as a null value
    // instead of disappearing, because visibleKeys needs it to delete the key that came from the
    // other file.
    std::map<QByteArray, QVariant> result;
    for (const QVariant& entry : FLTUserLoggingKVEntriesAtPath(path(name))) {
        const QVariantMap kv = entry.toMap();
        const QVariant value = kv.value(QStringLiteral("value"));
        result[QByteArray::fromHex(kv.value(QStringLiteral("key")).toByteArray())] =
            value.isNull() ? QVariant() : QVariant(QByteArray::fromHex(value.toByteArray()));
    }
    return result;
}

// The keys a reader of both files sees: compacted entries, then the incremental ones.
std::map<QByteArray, QByteArray> visibleKeys(const char* incremental, const char* compacted) {
    std::map<QByteArray, QByteArray> keys;
    // The order matters: the incremental file holds the newer writes, so it must come second to
    // override or remove what was compacted.
    for (const char* name : {compacted, incremental}) {
        for (const auto& [key, value] : kvFile(name)) {
            if (value.isNull())
                keys.erase(key);
            else
                keys[key] = value.toByteArray();
        }
    }
    return keys;
}

// A file that is missing or cannot be read gives an empty list, so tests check the size before
// they use an element.
QVariantList sections(const char* name) {
    return FLTFileReadSections(path(name), false).value_or(QVariantList());
}

// The logging files emptied and their counts and active files reset, as at start-up: the
// context, and so these files, are the process's, and a test that counts lines must not
// see an earlier test's (whatever the order or the filter).
void resetLoggingFiles() {
    const FLTUserLoggingReadonlyContext& storages = FLTContextGlobal.readonly->logging;
    // Running on the logging queue keeps the reset from interleaving with a write queued there.
    // sync waits for the block, which is why capturing locals by reference is fine.
    FLTLoggingQueue().sync([&] {
        for (const char* file :
             {storages.userKVStorage.incrementalPath, storages.userKVStorage.compactedPath,
              storages.internalKVStorage.incrementalPath, storages.internalKVStorage.compactedPath,
              storages.logStorage.pathA, storages.logStorage.pathB, storages.errorStorage.pathA,
              storages.errorStorage.pathB, storages.customExceptionStorage.pathA, storages.customExceptionStorage.pathB})
            QFile::remove(QString::fromUtf8(file));
        // The counts must go back together with the files. A leftover userKVCount would make
        // compaction come before the 64th write of the next test, and a leftover active file would
        // send its first line to the B file.
        FLTUserLoggingWritableContext& counts = FLTContextGlobal.writable->logging;
        counts.activeLogFile = storages.logStorage.pathA;
        counts.activeErrorFile = storages.errorStorage.pathA;
        counts.activeCustomExceptionFile = storages.customExceptionStorage.pathA;
        counts.userKVCount = counts.internalKVCount = counts.errorCount = counts.customExceptionCount = 0;
    });
}

// Every test starts the crash context of its process first, and its logging files afresh.
class FLTUserLogging : public testing::Test {
protected:
    // The order is required: resetLoggingFiles goes through FLTContextGlobal's pointers, which
    // need the context that reportDirectory starts.
    void SetUp() override {
        capturetest::reportDirectory();
        resetLoggingFiles();
    }
};

} // namespace

TEST_F(FLTUserLogging, The64thKeyWriteCompactsToOneLinePerKey) {
    // 63 writes over ten keys, key0 to key9. The removal below is the 64th write and counts like
    // the others, so it sets off the compaction.
    for (int i = 0; i < 63; ++i)
        FLTUserLoggingRecordUserKeyValue(QStringLiteral("key%1").arg(i % 10), i);
    FLTUserLoggingRecordUserKeyValue(QStringLiteral("key3"), QVariant()); // removal
    capturetest::drainQueues();
    // Compaction moves the entries into the compacted file and removes the incremental one; a file
    // left here would mean that it did not run.
    EXPECT_FALSE(QFile::exists(path(FLTRecordNames::userIncrementalKV)));
    const std::map<QByteArray, QVariant> compacted = kvFile(FLTRecordNames::userCompactedKV);
    // Ten keys less the removed key3. The last i up to 62 that ends in 9 is 59, so that is the
    // value key9 must keep.
    EXPECT_EQ(compacted.size(), 9u);
    EXPECT_EQ(compacted.count("key3"), 0u);
    EXPECT_EQ(compacted.at("key9").toByteArray(), "59");
}

TEST_F(FLTUserLogging, CompactionKeepsOnlyTheMaximumOfInternalKeys) {
    const FLTUserLoggingKVStorage* storage = &FLTContextGlobal.readonly->logging.internalKVStorage;
    // A local count stands in for the context's own, which these direct calls therefore leave
    // alone.
    uint32_t count = 0;
    FLTLoggingQueue().sync([&] {
        // 33 different keys, one above the 32 that compaction keeps for internal keys.
        for (int i = 0; i < 33; ++i)
            FLTUserLoggingWriteKeyValue(QStringLiteral("internal%1").arg(i), QStringLiteral("v"), storage, &count);
        FLTUserLoggingCompactKVEntries(storage);
    });
    EXPECT_EQ(kvFile(FLTRecordNames::internalCompactedKV).size(), 32u);
}

TEST_F(FLTUserLogging, ACompactionThatCannotWriteKeepsEveryKey) {
    const FLTUserLoggingKVStorage* storage = &FLTContextGlobal.readonly->logging.userKVStorage;
    uint32_t count = 0;
    // Leaves one key in each file, a compacted and b incremental, so that losing either file would
    // show.
    FLTLoggingQueue().sync([&] {
        FLTUserLoggingWriteKeyValue(QStringLiteral("a"), QStringLiteral("1"), storage, &count);
        FLTUserLoggingCompactKVEntries(storage);
        FLTUserLoggingWriteKeyValue(QStringLiteral("b"), QStringLiteral("2"), storage, &count);
    });
    const auto before = visibleKeys(FLTRecordNames::userIncrementalKV, FLTRecordNames::userCompactedKV);
    ASSERT_EQ(before.size(), 2u);
    // A directory where the new compacted file would go makes its open fail.
    const QString blocker = QString::fromUtf8(FLTUserLoggingCompactionTemporaryPath(storage->compactedPath));
    // The folder inside keeps the blocker from being empty, so a plain unlink or rmdir does not
    // clear it out of the way.
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/x")));
    FLTLoggingQueue().sync([&] { FLTUserLoggingCompactKVEntries(storage); });
    // A failed compaction may not delete the incremental file or damage the old compacted one:
    // both keys must still be visible with their values.
    EXPECT_EQ(visibleKeys(FLTRecordNames::userIncrementalKV, FLTRecordNames::userCompactedKV), before);
    QDir(blocker).removeRecursively();
    // With the path free again the same call succeeds, which shows that the failure left nothing
    // behind that blocks a retry.
    FLTLoggingQueue().sync([&] { FLTUserLoggingCompactKVEntries(storage); });
    EXPECT_EQ(kvFile(FLTRecordNames::userCompactedKV).size(), 2u);
    EXPECT_FALSE(QFile::exists(path(FLTRecordNames::userIncrementalKV)));
}

TEST_F(FLTUserLogging, LogMessagesAreWrittenWholeAsHex) {
    // Just over 1 MiB, ending in a quote, a backslash and a newline. Hex needs no escaping for
    // these, and the message's newline cannot split the record line.
    const QString message = QString(1024 * 1024, QLatin1Char('m')) + QStringLiteral("\"\\\n");
    FLTLogRecord(message);
    capturetest::drainQueues();
    const QVariantList lines = sections(FLTRecordNames::logA);
    ASSERT_EQ(lines.size(), 1);
    const QVariantMap log = lines[0].toMap()[QStringLiteral("log")].toMap();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromHex(log["msg"].toByteArray())), message);
    EXPECT_TRUE(log.contains(QStringLiteral("time")));
}

TEST_F(FLTUserLogging, DisabledStoragesWriteNothing) {
    // Both storages have zero limits and differ only in the flag, so both ways of rotating are
    // covered. The callback must not run in either case.
    FLTUserLoggingABStorage bySize{"/nonexistent-dir/a", "/nonexistent-dir/b", 0, 0, true, nullptr};
    FLTUserLoggingABStorage byCount{"/nonexistent-dir/a", "/nonexistent-dir/b", 0, 0, false, nullptr};
    const char* active = bySize.pathA;
    bool called = false;
    FLTUserLoggingWriteAndCheckABFiles(&bySize, &active, [&](FLTFile*) { called = true; });
    FLTUserLoggingWriteAndCheckABFiles(&byCount, &active, [&](FLTFile*) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(FLTUserLogging, ErrorsRotateOnceTheCountIsReached) {
    KELError error{QStringLiteral("domain"), -7, {}};
    // Three errors are as many as the A file takes in this setup; the fourth, recorded further
    // down, has to open the B file.
    for (int i = 0; i < 3; ++i)
        FLTUserLoggingRecordError(error, {{QStringLiteral("extra"), i}});
    capturetest::drainQueues();
    const QVariantList a = sections(FLTRecordNames::errorsA);
    ASSERT_EQ(a.size(), 3);
    const QVariantMap first = a[0].toMap()[QStringLiteral("error")].toMap();
    EXPECT_EQ(QByteArray::fromHex(first["domain"].toByteArray()), "domain");
    EXPECT_EQ(first["code"].toLongLong(), -7);
    // The error was built with an empty last field, and the key is then left out rather than
    // written as an empty object.
    EXPECT_FALSE(first.contains(QStringLiteral("info")));
    EXPECT_FALSE(first["stacktrace"].toList().isEmpty());
    // extra_info is a list of key and value pairs in hex. The first error had i = 0, which is
    // stored as the text "0" and so as 30.
    EXPECT_EQ(first["extra_info"].toList().first().toList().last().toByteArray(), QByteArray("0").toHex());
    FLTUserLoggingRecordError(error, {});
    capturetest::drainQueues();
    EXPECT_EQ(sections(FLTRecordNames::errorsB).size(), 1);
}

TEST_F(FLTUserLogging, CustomExceptionsGoToTheirPairWithFrames) {
    FLTStackFrame frame = FLTStackFrame::stackFrameWithAddress(0x1234);
    frame.symbol = QStringLiteral("main");
    const QList<FLTStackFrame> frames{frame};
    // The frames are passed by pointer, and the list stays alive past the drain below.
    FLTExceptionRecord(FLTExceptionTypeCustom, "Name", "Reason", &frames, false);
    capturetest::drainQueues();
    const QVariantList lines = sections(FLTRecordNames::customExceptionA);
    ASSERT_EQ(lines.size(), 1);
    const QVariantMap exception = lines[0].toMap()[QStringLiteral("exception")].toMap();
    // The type is written as plain text, while the name of a symbol and the reason, which can hold
    // arbitrary characters, are in hex. The frame's pc is a plain number.
    EXPECT_EQ(exception["type"].toString(), QStringLiteral("custom"));
    EXPECT_EQ(QByteArray::fromHex(exception["reason"].toByteArray()), "Reason");
    const QVariantMap recorded = exception["frames"].toList().first().toMap();
    EXPECT_EQ(recorded["pc"].toULongLong(), 0x1234u);
    EXPECT_EQ(QByteArray::fromHex(recorded["symbol"].toByteArray()), "main");
}
