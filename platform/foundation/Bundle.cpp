/*
 * Answers lookups of bundle information from two layers: a map built once in the constructor, and
 * overrides that can change at run time. The typed accessors all go through
 * objectForInfoDictionaryKey(), so an override reaches them too. The mutex guards the overrides
 * alone; the constructed map is read without it because nothing changes it afterwards.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/Json.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

using namespace Qt::StringLiterals;

// A bundle information file is a few kilobytes; anything far larger is not one.
constexpr qint64 MaximumInfoFileSize = 1 << 20;

// applicationDirPath() needs the application object, so before one exists the directory comes from
// resolving the process's own /proc link.
QString executableDirectory() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(u"/proc/self/exe"_s).canonicalFilePath()).absolutePath();
}

QVariantMap readInfoFile(const QString& path) {
    QFile file(path);
    // A missing file is normal and passes silently; the failures below are logged. All of them
    // give an empty map, which leaves the defaults standing.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaximumInfoFileSize) {
        qWarning("Bundle: cannot read %s", qUtf8Printable(path));
        return {};
    }
    std::optional<Error> error;
    const std::optional<QVariant> info = Json::parse(file.readAll(), &error);
    // Parsing can succeed with a top-level array, and then no error is set, hence the fallback
    // text in the warning.
    if (!info || info->typeId() != QMetaType::QVariantMap) {
        qWarning("Bundle: %s is not a JSON object: %s", qUtf8Printable(path),
                 qUtf8Printable(error ? error->localizedDescription() : u"top level is an array"_s));
        return {};
    }
    return info->toMap();
}

QStringList extensionsOf(const QVariant& value) {
    QStringList extensions;
    // Entries that are not strings, or are empty, are skipped: ["TXT", "", 3] gives ["txt"].
    for (const QVariant& extension : value.toList()) {
        if (extension.typeId() == QMetaType::QString && !extension.toString().isEmpty())
            extensions.append(extension.toString().toLower());
    }
    return extensions;
}

} // namespace

Bundle& Bundle::main() {
    // Built on the first call, so a later change to the environment variable has no effect on it.
    static Bundle bundle(defaultInfoFilePath());
    return bundle;
}

QString Bundle::defaultInfoFilePath() {
    const QString fromEnvironment = qEnvironmentVariable("QV_BUNDLE_INFO");
    return fromEnvironment.isEmpty() ? executableDirectory() + u"/Info.json"_s : fromEnvironment;
}

Bundle::Bundle(const QString& infoFilePath)
    : m_infoFilePath(infoFilePath)
    , m_info(compiledDefaults()) {
    // Inserting a map replaces equal keys and keeps the rest: a file with only CFBundleName leaves
    // the other three defaults in place.
    m_info.insert(readInfoFile(infoFilePath));
}

QVariantMap Bundle::compiledDefaults() {
    return {{u"CFBundleIdentifier"_s, u"com.quenvo.Quenvo"_s},
            {u"CFBundleName"_s, u"Quenvo"_s},
            {u"CFBundleVersion"_s, u"1"_s},
            {u"CFBundleShortVersionString"_s, u"0.1.0"_s}};
}

QVariantMap Bundle::infoDictionary() const {
    QVariantMap info = m_info;
    std::lock_guard lock(m_mutex);
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        if (it.value().isValid())
            info.insert(it.key(), it.value());
        else
            info.remove(it.key());
    }
    return info;
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_overrides.constFind(key);
        // A hidden key is found here as an invalid QVariant and returned as such, without falling
        // through to m_info.
        if (found != m_overrides.cend())
            return found.value();
    }
    return m_info.value(key);
}

QString Bundle::bundleIdentifier() const {
    return objectForInfoDictionaryKey(u"CFBundleIdentifier"_s).toString();
}

QString Bundle::version() const {
    return objectForInfoDictionaryKey(u"CFBundleVersion"_s).toString();
}

QString Bundle::shortVersion() const {
    return objectForInfoDictionaryKey(u"CFBundleShortVersionString"_s).toString();
}

QString Bundle::name() const {
    return objectForInfoDictionaryKey(u"CFBundleName"_s).toString();
}

QList<Bundle::DocumentType> Bundle::documentTypes() const {
    QList<DocumentType> types;
    for (const QVariant& entry : objectForInfoDictionaryKey(u"CFBundleDocumentTypes"_s).toList()) {
        // An entry that is not a map still adds a type, with an empty name and no extensions.
        const QVariantMap type = entry.toMap();
        types.append({type.value(u"CFBundleTypeName"_s).toString(),
                      extensionsOf(type.value(u"CFBundleTypeExtensions"_s))});
    }
    return types;
}

QString Bundle::localizedString(const QString& key, const QString& value, const QString& table) const {
    Q_UNUSED(table);
    return key.isEmpty() ? value : key;
}

void Bundle::setInfoValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(m_mutex);
    // Hiding a key needs a stored invalid entry, since removing the override would bring the
    // underlying value back.
    m_overrides.insert(key, value.isNull() ? QVariant() : value);
}

void Bundle::resetInfoOverrides() {
    std::lock_guard lock(m_mutex);
    m_overrides.clear();
}

QString Bundle::infoFilePath() const {
    return m_infoFilePath;
}

} // namespace platform
