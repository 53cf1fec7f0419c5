#pragma once
// A failure as a value: a domain string, an integer code and a user-info map,
// passed as std::optional<platform::Error>. Immutable and safe to copy between threads.

#include <QString>
#include <QVariantMap>

namespace platform {

class Error {
public:
    // The user-info key of the description shown to the user.
    static const QString LocalizedDescriptionKey;
    // The user-info key of the error that caused this one (an Error stored in a QVariant).
    static const QString UnderlyingErrorKey;

    Error(QString domain, int code, QVariantMap userInfo = {});

    // An error whose user info carries `description` under LocalizedDescriptionKey.
    static Error withDescription(QString domain, int code, const QString& description);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }

    // The description under LocalizedDescriptionKey; otherwise a generic phrase
    // naming the domain and the code, as the platform's errors do.
    QString localizedDescription() const;

    bool operator==(const Error& other) const;

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_userInfo;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Error)
