#pragma once
// A file from any source (a local volume, a media server, a torrent). Catalogue code
// needs only its display name and URL; the libraries complete the protocol with the
// rest of a file's operations. Implementations say which thread may read them.

#include <QString>
#include <QUrl>

class QVFileProtocol {
public:
    virtual ~QVFileProtocol() = default;

    // The display name, as a rule the last component of the URL or path. It is the
    // position key of the file in the product database; empty means "no key".
    virtual QString basename() const = 0;
    // The file or network URL.
    virtual QUrl URL() const = 0;
};
