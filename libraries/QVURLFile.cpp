#include "libraries/QVURLFile.h"

#include <QStringList>

std::shared_ptr<QVURLFile> QVURLFile::fileWithRemoteURL(const QUrl& url) {
    if (url.isLocalFile())
        return nullptr;
    return std::make_shared<QVURLFile>(url);
}

QString QVURLFile::basename() const {
    // The last of the path's components; the root "/" is a component of its own.
    const QString path = m_url.path();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        return parts.last();
    return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
}
