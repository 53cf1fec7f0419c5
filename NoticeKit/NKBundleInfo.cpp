/*
 * Answers lookups of bundle information by layering three sources, each replacing equal keys of
 * the one before: compiled-in defaults, the JSON file, then in-process overrides. The lookups go
 * through infoDictionary(), which rebuilds the map on each call, so a changed file or override
 * shows at the next lookup.
 */
#include "NoticeKit/NKBundleInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace NKBundleInfo {

namespace {

// The same defaults as the application's own bundle layer, so that both name one
// defaults file when Info.json is missing.
QVariantMap compiledInDefaults() {
    return {
        {u"CFBundleIdentifier"_s, u"com.quenvo.Quenvo"_s},
        {u"CFBundleName"_s, u"Quenvo"_s},
        {u"CFBundleVersion"_s, u"1"_s},
        {u"CFBundleShortVersionString"_s, u"0.1.0"_s},
    };
}

// An information file larger than this is not the application's and is ignored.
constexpr qint64 maximumInfoFileSize = 1024 * 1024;

QVariantMap& overrides() {
    static QVariantMap values;
    return values;
}

QVariantMap readInfoFile(const QString& path) {
    QFile file(path);
    // A file that is missing, too large or not a JSON object yields an empty map, which leaves the
    // defaults standing.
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
    // Needs a living QCoreApplication to know the executable's directory.
    return QCoreApplication::applicationDirPath() + u"/Info.json"_s;
}

QVariantMap infoDictionary() {
    QVariantMap info = compiledInDefaults();
    // Keys that the file lacks keep their default values.
    info.insert(readInfoFile(infoFilePath()));
    // Applied last, so that hiding a key removes the file's value and the default alike.
    for (auto it = overrides().cbegin(); it != overrides().cend(); ++it) {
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
    overrides().insert(key, value);
}

void resetInfoOverrides() {
    overrides().clear();
}

} // namespace NKBundleInfo
