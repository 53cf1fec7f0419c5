#pragma once
// Keyed archiving: the one codec every archive of the application is written
// with (cached responses, the signed-in user, the key-value cache, the downloads
// list). Objects encode themselves to a QVariantMap of named values; the bytes
// are CBOR (RFC 8949), begun with the self-describing tag 55799.
//
// Values an archive can hold: null, bool, integers (read back as qint64, or
// quint64 above INT64_MAX), float/double (read back as double), QString,
// QByteArray, QDateTime (millisecond precision), QUrl, QVariantList/QStringList
// (read back as QVariantList), QVariantMap/QVariantHash (read back as
// QVariantMap), and objects: a QVariant holding std::shared_ptr<Archivable>
// (make it with wrap()). An object is stored as CBOR tag 27 around
// [class name, encoded map]; on reading, nested objects are decoded first, so a
// decoder finds its nested objects in its map as wrapped pointers (objectFrom()).
// Anything else makes archiving fail (an empty result) instead of being stored
// as something it is not.
//
// Thread rules: every function may be called from any thread. Register classes
// at start-up, before anything is unarchived.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Archivable {
public:
    virtual ~Archivable();
    // The name the class is registered under with KeyedArchiver::registerClass().
    virtual QString archiveClassName() const = 0;
    virtual QVariantMap encode() const = 0;
};

namespace KeyedArchiver {

// The archive of `root`, or an empty array when it holds a value that cannot be archived.
[[nodiscard]] QByteArray archivedData(const QVariant& root);
[[nodiscard]] QByteArray archivedData(const Archivable& object);

// The root value; std::nullopt when the data is not an archive, is malformed or
// names a class that is not registered (or whose decoder refused its map).
[[nodiscard]] std::optional<QVariant> unarchive(const QByteArray& data);

// Makes an object from its decoded map, or returns null when the map is unusable.
using Decoder = std::function<std::shared_ptr<Archivable>(const QVariantMap&)>;
// Registers (or replaces) the decoder of `className`.
void registerClass(const QString& className, Decoder decoder);

// The root object of an archive made by archivedData(object); empty when the
// data is malformed, names an unknown class, or its root is not an object.
[[nodiscard]] std::shared_ptr<Archivable> unarchiveObject(const QByteArray& data);

// A QVariant that carries `object` through an encoded map or list.
[[nodiscard]] QVariant wrap(std::shared_ptr<Archivable> object);

// The object a QVariant made by wrap() carries, when it is a T; otherwise null.
template <typename T> [[nodiscard]] std::shared_ptr<T> objectFrom(const QVariant& value) {
    return std::dynamic_pointer_cast<T>(value.value<std::shared_ptr<Archivable>>());
}

} // namespace KeyedArchiver
} // namespace platform

Q_DECLARE_METATYPE(std::shared_ptr<platform::Archivable>)
