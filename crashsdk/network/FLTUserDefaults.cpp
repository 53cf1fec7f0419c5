/*
 * Keeps the kit's settings in a dictionary in memory and saves them as a property list in the
 * app's own folder. The file is read once, in the constructor; after that getters and setters
 * touch only the dictionary, on the access queue, and a change reaches the disk when synchronize()
 * is called. Writing happens on a second queue from a copy, so readers need not wait for the disk.
 * The two migrating methods move values over from KELAppDefaults and save them before they remove
 * the old ones.
 */
#include "crashsdk/network/FLTUserDefaults.h"

#include "crashsdk/base/KELAppDefaults.h"
#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELValue.h"
#include "crashsdk/network/FLTPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A defaults file larger than this is not the kit's and is not read.
constexpr qint64 maximumFileSize = 16 * 1024 * 1024;

} // namespace

FLTUserDefaults& FLTUserDefaults::standardUserDefaults() {
    // Allocated once and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static auto* shared = new FLTUserDefaults(generateDirectoryURLForBaseURL(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), getEscapedAppBundleIdentifier()));
    return *shared;
}

FLTUserDefaults::FLTUserDefaults(const QString& directory)
    : directory_(directory),
      file_(directory + u"/FLTUserDefaults.plist"_s),
      serialDictionaryQueue_(kel::DispatchQueue::create(u"com.faultline.FLTUserDefaults.access"_s)),
      synchronizationQueue_(kel::DispatchQueue::create(u"com.faultline.FLTUserDefaults.io"_s)) {
    // Loads before the constructor returns, so the first getter sees the saved values. This is the
    // one place that nests the queues, access outside and io inside; nesting them the other way
    // elsewhere could deadlock.
    serialDictionaryQueue_->sync([this] { synchronizationQueue_->sync([this] { loadDefaults(); }); });
}

// With base "/data" and identifier "org.example.app" the result is
// "/data/org.example.app/com.faultline"; with no identifier it is "/data/com.faultline".
QString FLTUserDefaults::generateDirectoryURLForBaseURL(const QString& base, const QString& hostAppBundleIdentifier) {
    QString directory = base;
    if (!hostAppBundleIdentifier.isEmpty())
        directory += u'/' + hostAppBundleIdentifier;
    return directory + u"/com.faultline"_s;
}

QString FLTUserDefaults::getEscapedAppBundleIdentifier() {
    // A slash would split the identifier into nested folders: "a/b" becomes "a_b".
    return KELBundle::bundleIdentifier().replace(u'/', u'_');
}

void FLTUserDefaults::loadDefaults() {
    const QFileInfo info(file_);
    // A directory in the file's place would make the rename in synchronize() fail every time, so
    // it is cleared away here.
    if (info.isDir()) {
        KELLog::log(u"[Keel:UserDefaults] found directory where file expected. Removing conflicting directory"_s);
        if (!QDir(file_).removeRecursively())
            KELLog::log(u"[Keel:UserDefaults] error removing conflicting directory: {error = %1}"_s.arg(file_));
        return;
    }
    // No file is the normal case on a first run, so it is not logged.
    if (!info.exists())
        return;
    QFile file(file_);
    std::optional<QVariantMap> loaded;
    // isFile() rules out pipes and devices, and the size is checked before anything is read into
    // memory.
    if (info.isFile() && info.size() <= maximumFileSize && file.open(QIODevice::ReadOnly))
        loaded = FLTPropertyList::dictionaryFromXML(file.readAll());
    if (!loaded) {
        KELLog::log(u"[Keel:UserDefaults] failed to read existing UserDefaults file"_s);
        return;
    }
    dataDictionary_ = *loaded;
}

QVariant FLTUserDefaults::objectForKey(const QString& key) const {
    QVariant value;
    serialDictionaryQueue_->sync([&] { value = dataDictionary_.value(key); });
    return value;
}

QString FLTUserDefaults::stringForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    // Other types are not converted: a stored number 5 gives a null string, not "5".
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool FLTUserDefaults::boolForKey(const QString& key) const {
    return KELBoolValue(objectForKey(key)).value_or(false);
}

void FLTUserDefaults::setObject(const QVariant& value, const QString& key) {
    serialDictionaryQueue_->sync([&] {
        // An invalid QVariant means removal. A null QString still makes a valid QVariant, so
        // setString() with one stores an empty string and keeps the key.
        if (value.isValid())
            dataDictionary_.insert(key, value);
        else
            dataDictionary_.remove(key);
    });
}

void FLTUserDefaults::setString(const QString& value, const QString& key) {
    setObject(value, key);
}

void FLTUserDefaults::setBool(bool value, const QString& key) {
    setObject(value, key);
}

void FLTUserDefaults::removeObjectForKey(const QString& key) {
    setObject({}, key);
}

void FLTUserDefaults::removeAllObjects() {
    serialDictionaryQueue_->sync([&] { dataDictionary_.clear(); });
}

QVariantMap FLTUserDefaults::dictionaryRepresentation() const {
    QVariantMap copy;
    serialDictionaryQueue_->sync([&] { copy = dataDictionary_; });
    return copy;
}

void FLTUserDefaults::synchronize() {
    // The copy is finished before the io queue is entered, so the two queues are not nested here.
    const QVariantMap values = dictionaryRepresentation();
    synchronizationQueue_->sync([&] {
        if (!QDir().mkpath(directory_))
            KELLog::log(u"[Keel:UserDefaults] failed to create directory with error:%1"_s.arg(directory_));
        // Whole or not at all, through a rename; not flushed to the disk, which would hold
        // the caller (the kit's start on the main thread) for a disk's round trip. A kill
        // loses nothing of a write that has returned.
        const QFileInfo target(file_);
        // The part file, ".FLTUserDefaults.plist.part", sits in the same folder, so the rename
        // stays within one file system. Its fixed name relies on the io queue to run one write at
        // a time.
        QFile file(target.path() + u"/."_s + target.fileName() + u".part"_s);
        const QByteArray bytes = FLTPropertyList::xmlData(values);
        // QFile buffers, so write() can report every byte taken while the disk is full; flush()
        // brings such a failure out before the rename.
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
                             file.flush();
        file.close();
        // ::rename replaces an existing target, which QFile::rename refuses to do. On failure the
        // earlier file stays as it was.
        if (!written || ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(file_).constData()) != 0) {
            file.remove();
            KELLog::log(u"[Keel:UserDefaults] Unable to open file for writing at path %1"_s.arg(file_));
        }
    });
}

QVariant FLTUserDefaults::objectForKeyByMigratingFromNSUserDefaults(const QString& key) {
    if (key.isEmpty())
        return {};
    // A value already held here wins, and the old store is then neither read nor cleared.
    const QVariant held = objectForKey(key);
    if (held.isValid())
        return held;
    const QVariant standard = KELAppDefaults::objectForKey(key);
    if (!standard.isValid())
        return {};
    setObject(standard, key);
    synchronize();
    // Removed last, so that a kill before this point leaves the old value to be migrated again.
    KELAppDefaults::removeObject(key);
    return standard;
}

// Unlike the single-key method, this overwrites values already held here. The file is written once
// for the whole list: with three keys of which two have old values, both are set, then one
// synchronize() follows. When no key has an old value, nothing is written.
void FLTUserDefaults::migrateFromNSUserDefaults(const QStringList& keys) {
    bool copied = false;
    for (const QString& key : keys) {
        const QVariant value = KELAppDefaults::objectForKey(key);
        if (!value.isValid())
            continue;
        setObject(value, key);
        copied = true;
    }
    if (!copied)
        return;
    synchronize();
    for (const QString& key : keys)
        KELAppDefaults::removeObject(key);
}
