#include "libraries/QVLocalPath.h"

namespace QVLocalPath {

QByteArray pathOfFileURL(const QUrl& url) {
    // Fully encoded, the path holds only ASCII: escapes of its bytes and plain characters.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QUrl fileURLWithPath(const QByteArray& path) {
    // A UTF-8 path gets the URL it always had, so that URLs stored before stay equal.
    const QString text = QString::fromUtf8(path);
    if (text.toUtf8() == path)
        return QUrl::fromLocalFile(text);
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::StrictMode);
    return url;
}

} // namespace QVLocalPath
