#pragma once
// The signed-in account as the product service describes it: user name, e-mail,
// access token and picture. The web API client keeps it across launches as a keyed
// archive. Every property may be read and written from any thread.

#include "platform/foundation/KeyedArchiver.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>

class QVUser : public platform::Archivable {
public:
    // The class name of the archives.
    static const QString ArchiveClassName;

    QVUser() = default;

    // The user of a service reply, or null when its "username" or "access_token" is
    // missing, empty or not a string. "email" may be missing; "image" is taken when
    // it is a non-empty string.
    [[nodiscard]] static std::shared_ptr<QVUser> userWithDictionary(const QVariantMap& dictionary);

    // The user of an archive's map; its values are not checked. An
    // archive without "imageURL" (an older form) loads with no picture.
    [[nodiscard]] static std::shared_ptr<QVUser> userWithArchive(const QVariantMap& archive);
    // The user of keyed-archive bytes (as kept under "api-user"), or null.
    [[nodiscard]] static std::shared_ptr<QVUser> userWithArchivedData(const QByteArray& data);
    // Registers the decoder with the keyed archiver. The class does so itself when it is
    // loaded and on first use; repeated calls do no harm.
    static void registerArchiveClass();

    QString archiveClassName() const override { return ArchiveClassName; }
    // All four properties under "username", "email", "accessToken" and "imageURL",
    // missing ones as nulls.
    QVariantMap encode() const override;

    // Null or empty strings and URLs mean none.
    QString username() const;
    void setUsername(const QString& username);
    QString email() const;
    void setEmail(const QString& email);
    QString accessToken() const;
    void setAccessToken(const QString& accessToken);
    QUrl imageURL() const;
    void setImageURL(const QUrl& imageURL);

private:
    mutable std::mutex m_mutex;
    QString m_username;
    QString m_email;
    QString m_accessToken;
    QUrl m_imageURL;
};
