/*
 * Holds the shared stall time-out and turns query texts and URLs into the forms the kit compares
 * and sends. Normalising lets QUrl judge and split the address, but copies the host and everything
 * after the authority from the original text, so that their spelling is not re-encoded. The search
 * placeholder is swapped for a random marker while this happens and put back at the end.
 */
#include "torrents/tk/TKURLTask.h"

#include <QUuid>

#include <atomic>

namespace {

const QString kSearchTerms = QStringLiteral("{searchTerms}");

std::atomic<qint64> g_stallTimeoutMs{60000};

// The host as written in `hostAndPort` (an IPv6 literal keeps its brackets).
QString hostText(const QString& hostAndPort) {
    // The colons inside an IPv6 literal are not port separators, so the cut is made at the
    // bracket: "[::1]:8080" gives "[::1]".
    if (hostAndPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostAndPort.indexOf(QLatin1Char(']'));
        return close < 0 ? hostAndPort : hostAndPort.left(close + 1);
    }
    const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? hostAndPort : hostAndPort.left(colon);
}

} // namespace

const QString TKURLTask::UserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/41.0.2228.0 Safari/537.36");

std::chrono::milliseconds TKURLTask::stallTimeout() {
    return std::chrono::milliseconds(g_stallTimeoutMs.load());
}

void TKURLTask::setStallTimeout(std::chrono::milliseconds timeout) {
    g_stallTimeoutMs.store(timeout.count());
}

QString TKURLTask::stringByURLEncodingString(const QString& string) {
    QByteArray encoded = QUrl::toPercentEncoding(string);
    // A percent sign in the input is already "%25" here, so "%20" can only stem from a space: "50%
    // off" becomes "50%25+off".
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

QString TKURLTask::stringByNormalizingURLString(const QString& string, bool stopAtSite) {
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString text = string;
    text.replace(kSearchTerms, marker);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return string;
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    // The offsets below hold only if the first "://" directly follows the scheme. A scheme-less
    // "//host" fails here, with -1 against 0.
    if (schemeEnd != url.scheme().size())
        return string;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text.size() && !QStringView(u"/?#").contains(text.at(authorityEnd)))
        ++authorityEnd;
    const QString authority = text.mid(authorityStart, authorityEnd - authorityStart);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));

    QString result = url.scheme().toLower() + QStringLiteral("://");
    const QString user = url.userName(QUrl::FullyEncoded);
    const QString password = url.password(QUrl::FullyEncoded);
    result += user;
    if (!password.isEmpty())
        result += QLatin1Char(':') + password;
    if (!user.isEmpty() || !password.isEmpty())
        result += QLatin1Char('@');
    result += hostText(authority.mid(at + 1)).toLower();
    if (url.port() != -1)
        result += QLatin1Char(':') + QString::number(url.port());
    if (stopAtSite) {
        result += QLatin1Char('/');
    } else {
        const QString rest = text.mid(authorityEnd);
        // A query or fragment that directly follows the authority gets the path "/" put before it.
        if (rest.isEmpty() || rest.at(0) != QLatin1Char('/'))
            result += QLatin1Char('/');
        result += rest;
    }
    result.replace(marker, kSearchTerms);
    return result;
}
