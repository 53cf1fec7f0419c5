#include "core/URLQV.h"

namespace URLQV {

QString qvFilename(const QUrl& url) {
    // Split while still encoded: an escaped slash ("%2F") belongs to the name.
    const QString path = url.path(QUrl::FullyEncoded);
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
    return QUrl::fromPercentEncoding(path.mid(start, end - start).toLatin1());
}

QString qvStringByURLEncodingString(const QString& string) {
    // Escaped in any case by toPercentEncoding, which only spares the unreserved
    // characters; listed so that the contract reads here and survives a change of encoder.
    static const QByteArray alwaysEscaped = QByteArrayLiteral("!*'\"();:@&=+$,/?%#[] ");
    return QString::fromLatin1(QUrl::toPercentEncoding(string, QByteArray(), alwaysEscaped));
}

} // namespace URLQV
