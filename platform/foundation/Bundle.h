#pragma once
// The application's bundle information (identifier, versions, document types,
// service endpoints) and its localized strings.
//
// The information is read once from the bundle information file, Info.json
// beside the executable (or the file named by the environment variable
// QV_BUNDLE_INFO), whose keys are laid over compiled-in defaults. Tests lay
// in-process overrides over both with setInfoValue().
//
// Thread rules: thread-safe; any member may be called from any thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

namespace platform {

class Bundle {
public:
    // One entry of "CFBundleDocumentTypes".
    struct DocumentType {
        QString name;           // "CFBundleTypeName"
        QStringList extensions; // "CFBundleTypeExtensions", lower-cased, without dots
    };

    // The application's bundle, read from infoFilePath() on first use.
    static Bundle& main();

    // A bundle read from the JSON file at `infoFilePath` (a missing or malformed
    // file leaves the compiled-in defaults).
    explicit Bundle(const QString& infoFilePath);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString& key) const;
    QString bundleIdentifier() const; // "CFBundleIdentifier"
    QString version() const;          // "CFBundleVersion"
    QString shortVersion() const;     // "CFBundleShortVersionString"
    QString name() const;             // "CFBundleName"
    QList<DocumentType> documentTypes() const;

    // English only for now: the key itself (it is the English text), or `value`
    // when the key is empty.
    QString localizedString(const QString& key, const QString& value = {}, const QString& table = {}) const;

    // In-process override of one key, for tests; a null QVariant hides the key.
    void setInfoValue(const QString& key, const QVariant& value);
    void resetInfoOverrides();

    QString infoFilePath() const;

    // The keys every bundle has, whatever its file says or lacks.
    static QVariantMap compiledDefaults();
    // Where main() reads from: $QV_BUNDLE_INFO when set, else Info.json beside the executable.
    static QString defaultInfoFilePath();

private:
    QString m_infoFilePath;
    QVariantMap m_info; // the file's keys laid over the compiled-in defaults; fixed once read
    mutable std::mutex m_mutex;
    QVariantMap m_overrides;
};

} // namespace platform
