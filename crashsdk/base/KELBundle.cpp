/*
 * Builds the host's information map anew on each call, from compiled-in values, the JSON file and
 * the overrides, later layers winning. One mutex guards the shared state, and callers get their
 * own copy of the result. The single-key lookups go through infoDictionary(), so they see the same
 * merge.
 */
#include "crashsdk/base/KELBundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace KELBundle {

namespace {

// An information file larger than this is not the application's and is ignored.
constexpr qint64 maximumInfoFileSize = 1024 * 1024;

struct State {
    std::mutex mutex;
    // Unset means not read yet; an empty map means it was read and gave nothing, which is kept
    // too.
    std::optional<QVariantMap> file;
    QVariantMap overrides;
    bool missing = false;
};

State& state() {
    // Never deleted, so calls made during static destruction still find a live mutex.
    static auto* instance = new State;
    return *instance;
}

QVariantMap compiledInDefaults() {
    return {
        {u"CFBundleIdentifier"_s, u"com.quenvo.Quenvo"_s},
        {u"CFBundleName"_s, u"Quenvo"_s},
        {u"CFBundleVersion"_s, u"1"_s},
        {u"CFBundleShortVersionString"_s, u"0.1.0"_s},
    };
}

QVariantMap readInfoFile(const QString& path) {
    QFile file(path);
    // An unreadable or oversized file counts as empty, which leaves the compiled-in defaults in
    // force.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumInfoFileSize)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maximumInfoFileSize));
    return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

} // namespace

QString infoFilePath() {
    const QString fromEnvironment = qEnvironmentVariable("QV_BUNDLE_INFO");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + u"/Info.json"_s;
}

QVariantMap infoDictionary() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.missing)
        return {};
    if (!s.file)
        s.file = readInfoFile(infoFilePath());
    QVariantMap info = compiledInDefaults();
    // Inserting a whole map replaces equal keys, so the file wins over the defaults.
    info.insert(*s.file);
    for (auto it = s.overrides.cbegin(); it != s.overrides.cend(); ++it) {
        // Removing the key here hides it even when a lower layer supplies it.
        if (!it.value().isValid())
            info.remove(it.key());
        else
            info.insert(it.key(), it.value());
    }
    return info;
}

QVariant objectForInfoDictionaryKey(const QString& key) {
    return infoDictionary().value(key);
}

QString bundleIdentifier() {
    return objectForInfoDictionaryKey(u"CFBundleIdentifier"_s).toString();
}

void setInfoValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(state().mutex);
    state().overrides.insert(key, value);
}

void setInfoDictionaryMissing(bool missing) {
    std::lock_guard lock(state().mutex);
    state().missing = missing;
}

void resetInfoOverrides() {
    // The kept file contents stay; only reload() drops them.
    std::lock_guard lock(state().mutex);
    state().overrides.clear();
    state().missing = false;
}

void reload() {
    std::lock_guard lock(state().mutex);
    state().file.reset();
}

} // namespace KELBundle
