#pragma once
// A file from any source (a local volume, a media server, a torrent). Catalogue code
// needs only its display name and URL; the libraries add the rest of a file's
// operations (QVFile holds the class operations over any file). Implementations say
// which thread may read them.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QVFileProtocol {
public:
    // Values of fileType().
    enum Type : qint64 { TypePlayable = 1, TypeContainer = 2 };

    using SizeCompletion = std::function<void(qint64 size, const std::optional<platform::Error>& error)>;
    using DataCompletion =
        std::function<void(const std::optional<QByteArray>& data, const std::optional<platform::Error>& error)>;

    virtual ~QVFileProtocol() = default;

    // The display name, as a rule the last component of the URL or path. It is the
    // position key of the file in the product database; empty means "no key".
    virtual QString basename() const = 0;
    // The file or network URL.
    virtual QUrl URL() const = 0;
    // The file's play position key in the product database when its display name is the
    // key: that name, unless the name lost bytes in becoming text (a local name that is
    // not UTF-8 shows U+FFFD for them), when the key keeps them apart.
    virtual QString positionKey() const { return basename(); }
    // The display name as the product service is sent it, by identification and by the
    // catalogue's title search alike: a string, so a local name that is not UTF-8 is read
    // there as the Latin-1 it most likely was, not with U+FFFD.
    virtual QString identificationName() const { return basename(); }

    // TypePlayable for a file, TypeContainer for a folder of a media server.
    virtual qint64 fileType() const = 0;
    // The size in bytes, -1 when the source has none.
    virtual qint64 fileSize() const = 0;

    // A file with a better way than the generic one to learn its size or read a
    // range answers here: it returns true and calls `completion` once. The default
    // returns false ("does not answer") and calls nothing.
    virtual bool actualFileSizeWithCompletion(const SizeCompletion& completion) {
        (void)completion;
        return false;
    }
    virtual bool readDataWithLength(qint64 length, qint64 offset, const DataCompletion& completion) {
        (void)length;
        (void)offset;
        (void)completion;
        return false;
    }
};

// Files travel in QVariant lists, such as the items of a player's chooser.
#include <QMetaType>
#include <memory>
Q_DECLARE_METATYPE(std::shared_ptr<QVFileProtocol>)
