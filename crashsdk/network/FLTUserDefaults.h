#pragma once
// The kit's own key-value store, apart from the application's defaults, in an XML
// property-list file: "<XDG_DATA_HOME>/<escaped bundle identifier>/com.faultline/
// FLTUserDefaults.plist". Changes reach the file at synchronize(), written whole and
// atomically. A value the kit asks for and does not hold is taken over from the
// application's defaults the first time.
//
// Thread rules: thread-safe. Values are guarded by the queue
// "com.faultline.FLTUserDefaults.access", the file by "com.faultline.FLTUserDefaults.io",
// always entered in that order.

#include "crashsdk/base/KELQueue.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class FLTUserDefaults {
public:
    static FLTUserDefaults& standardUserDefaults();
    // A store in `directory` (tests): the file "FLTUserDefaults.plist" in it.
    explicit FLTUserDefaults(const QString& directory);

    [[nodiscard]] QVariant objectForKey(const QString& key) const;
    [[nodiscard]] QString stringForKey(const QString& key) const; // empty unless a string
    [[nodiscard]] bool boolForKey(const QString& key) const;      // false unless a number or boolean
    void setObject(const QVariant& value, const QString& key);   // an invalid value removes the key
    void setString(const QString& value, const QString& key);
    void setBool(bool value, const QString& key);
    void removeObjectForKey(const QString& key);
    void removeAllObjects();
    [[nodiscard]] QVariantMap dictionaryRepresentation() const;
    void synchronize();

    QVariant objectForKeyByMigratingFromNSUserDefaults(const QString& key);
    void migrateFromNSUserDefaults(const QStringList& keys);

    [[nodiscard]] const QString& directoryURL() const { return directory_; }
    [[nodiscard]] const QString& fileURL() const { return file_; }

    static QString generateDirectoryURLForBaseURL(const QString& base, const QString& hostAppBundleIdentifier);
    static QString getEscapedAppBundleIdentifier();

private:
    void loadDefaults();

    QString directory_;
    QString file_;
    std::shared_ptr<kel::DispatchQueue> serialDictionaryQueue_;
    std::shared_ptr<kel::DispatchQueue> synchronizationQueue_;
    QVariantMap dataDictionary_; // on serialDictionaryQueue_
};
