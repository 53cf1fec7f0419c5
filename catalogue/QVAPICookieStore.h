#pragma once
// The web service's cookies, kept in a file of their own (mode 0600) so that the
// service's session cookie signs the user in again after a restart and a sign-out
// survives one. Filled from the Set-Cookie fields of the service's replies; only
// cookies for the service's host are kept. Lines that do not read as cookies are
// skipped. Thread-safe.

#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <mutex>

class QVAPICookieStore {
public:
    QVAPICookieStore(QString filePath, QUrl serviceURL);

    const QString& filePath() const { return m_filePath; }

    // The cookies that apply to `url`, in storage order.
    [[nodiscard]] QList<QNetworkCookie> cookiesForURL(const QUrl& url) const;
    // Takes the cookies of a Set-Cookie field (values joined by new lines) of a reply from `url`.
    void setCookiesFromHeader(const QByteArray& setCookie, const QUrl& url);
    // Forgets every cookie and removes the file.
    void removeAll();

private:
    QList<QNetworkCookie> load() const;
    void save(const QList<QNetworkCookie>& cookies) const;

    QString m_filePath;
    QString m_host;
    mutable std::mutex m_mutex;
};
