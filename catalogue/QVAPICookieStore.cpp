/*
 * No cookies are held in memory: each lookup reads the file afresh, and each change reads the
 * whole list, edits it and writes it back. load() and save() take no lock themselves, so their
 * callers must hold the mutex across the whole sequence.
 */
#include "catalogue/QVAPICookieStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr qint64 MaximumFileSize = 64 * 1024;

// Session cookies and cookies that have not expired.
bool isLive(const QNetworkCookie& cookie) {
    return !cookie.expirationDate().isValid() || cookie.expirationDate() > QDateTime::currentDateTimeUtc();
}

} // namespace

QVAPICookieStore::QVAPICookieStore(QString filePath, QUrl serviceURL)
    : m_filePath(std::move(filePath))
    , m_host(serviceURL.host()) {}

QList<QNetworkCookie> QVAPICookieStore::cookiesForURL(const QUrl& url) const {
    std::lock_guard lock(m_mutex);
    QList<QNetworkCookie> result;
    if (url.host() != m_host)
        return result;
    for (const QNetworkCookie& cookie : load()) {
        if (isLive(cookie))
            result.append(cookie);
    }
    return result;
}

void QVAPICookieStore::setCookiesFromHeader(const QByteArray& setCookie, const QUrl& url) {
    if (setCookie.isEmpty() || url.host() != m_host)
        return;
    std::lock_guard lock(m_mutex);
    QList<QNetworkCookie> cookies = load();
    for (const QByteArray& line : setCookie.split('\n')) {
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(line)) {
            // Cookies are matched by name alone, and the old one goes before the new one is
            // checked. So a "user" cookie with a past expiry date deletes the stored "user" and
            // adds nothing.
            cookies.removeIf([&](const QNetworkCookie& old) { return old.name() == cookie.name(); });
            if (isLive(cookie))
                cookies.append(cookie);
        }
    }
    save(cookies);
}

void QVAPICookieStore::removeAll() {
    std::lock_guard lock(m_mutex);
    QFile::remove(m_filePath);
}

QList<QNetworkCookie> QVAPICookieStore::load() const {
    QFile file(m_filePath);
    QList<QNetworkCookie> cookies;
    // A missing or oversized file reads as an empty list, and the next save replaces it.
    if (file.size() > MaximumFileSize || !file.open(QIODevice::ReadOnly))
        return cookies;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            cookies.append(QNetworkCookie::parseCookies(line));
    }
    return cookies;
}

void QVAPICookieStore::save(const QList<QNetworkCookie>& cookies) const {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before the first write, so the values are never in a file others can read. The old file
    // stays in place until commit() succeeds.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QNetworkCookie& cookie : cookies)
        file.write(cookie.toRawForm(QNetworkCookie::Full) + '\n');
    file.commit();
}
