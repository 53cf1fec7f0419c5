/*
 * Packs a variant tree into CBOR and reads it back. archivedData() encodes recursively and puts
 * the CBOR signature tag around the root; unarchive() demands that tag before it decodes. An
 * Archivable travels as its class name and a map of fields, and the decoder registered under that
 * name rebuilds it, so registerClass() has to run before such an archive is read. Both directions
 * are all or nothing: one value that cannot be handled fails the whole tree. The registry of
 * decoders is the state shared between calls, guarded by its mutex.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/VariantTypes.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QtEndian>

#include <limits>
#include <map>
#include <mutex>

namespace platform {

Archivable::~Archivable() = default;

namespace KeyedArchiver {

namespace {

// An object: tag 27 ("serialised object with type name and arguments") around
// [class name, encoded map].
constexpr auto ObjectTag = QCborTag(27);
// The root is at depth 0, so a value 256 levels down is accepted and one at 257 fails the archive.
// While encoding, this also ends the recursion when objects refer back to each other.
constexpr int MaximumDepth = 256;

struct Registry {
    std::mutex mutex;
    std::map<QString, Decoder> decoders;
};

Registry& registry() {
    static auto* instance = new Registry; // never destroyed: read until process exit
    return *instance;
}

// Hands out a copy, so the decoder runs with the mutex released. One that itself calls unarchive()
// or registerClass() would otherwise lock the same mutex twice.
Decoder decoderOf(const QString& className) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto found = reg.decoders.find(className);
    return found == reg.decoders.end() ? Decoder() : found->second;
}

// --- Encoding --------------------------------------------------------------------------------

std::optional<QCborValue> encodeValue(const QVariant& value, int depth);

std::optional<QCborValue> encodeMap(const QVariantMap& map, int depth) {
    QCborMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        auto encoded = encodeValue(it.value(), depth + 1);
        if (!encoded)
            return std::nullopt;
        out.insert(it.key(), *encoded);
    }
    return QCborValue(out);
}

std::optional<QCborValue> encodeList(const QVariantList& list, int depth) {
    QCborArray out;
    for (const QVariant& element : list) {
        auto encoded = encodeValue(element, depth + 1);
        if (!encoded)
            return std::nullopt;
        out.append(*encoded);
    }
    return QCborValue(out);
}

std::optional<QCborValue> encodeObject(const Archivable& object, int depth) {
    // The field map shares the object's depth, so an object costs one level; decodeObject() counts
    // the same way.
    auto fields = encodeMap(object.encode(), depth);
    if (!fields)
        return std::nullopt;
    return QCborValue(ObjectTag, QCborArray{object.archiveClassName(), *fields});
}

// quint64 beyond qint64 is stored as a positive bignum so that it keeps every bit.
QCborValue encodeUnsigned(quint64 number) {
    // Small values become plain CBOR integers, so a quint64 of 5 comes back as a qint64.
    if (number <= static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return QCborValue(static_cast<qint64>(number));
    // Always eight bytes, the only length decodeUnsigned() accepts. 2^63, the first number to get
    // here, is stored as 0x80 and seven zero bytes.
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(number, bytes.data());
    return QCborValue(QCborKnownTags::PositiveBignum, bytes);
}

std::optional<QCborValue> encodeScalar(const QVariant& value) {
    if (isSignedIntegerVariant(value))
        return QCborValue(value.toLongLong());
    if (isUnsignedIntegerVariant(value))
        return encodeUnsigned(value.toULongLong());
    // A float is widened here and comes back as a double.
    if (isFloatingVariant(value))
        return QCborValue(value.toDouble());
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QCborValue(nullptr);
    case QMetaType::Bool:
        return QCborValue(value.toBool());
    case QMetaType::QString:
        return QCborValue(value.toString());
    case QMetaType::QByteArray:
        return QCborValue(value.toByteArray());
    case QMetaType::QDateTime:
        return QCborValue(value.toDateTime());
    case QMetaType::QUrl:
        return QCborValue(value.toUrl());
    default:
        return std::nullopt;
    }
}

std::optional<QCborValue> encodeValue(const QVariant& value, int depth) {
    if (depth > MaximumDepth)
        return std::nullopt;
    // Matches this exact type only. A variant holding a shared_ptr to a derived class would fall
    // through and be refused, so objects need to be stored through wrap().
    if (value.metaType() == QMetaType::fromType<std::shared_ptr<Archivable>>()) {
        const auto object = value.value<std::shared_ptr<Archivable>>();
        // An empty pointer is stored as null and therefore comes back as a null variant, not as a
        // pointer.
        return object ? encodeObject(*object, depth) : QCborValue(nullptr);
    }
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return encodeMap(value.toMap(), depth);
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // The element type is not recorded: a QStringList comes back as a QVariantList of strings.
        return encodeList(value.toList(), depth);
    default:
        break;
    }
    auto scalar = encodeScalar(value);
    if (!scalar)
        qWarning("KeyedArchiver: cannot archive a value of type %s", value.metaType().name());
    return scalar;
}

QByteArray toArchive(const std::optional<QCborValue>& root) {
    if (!root)
        return {};
    return QCborValue(QCborKnownTags::Signature, *root).toCbor();
}

// --- Decoding --------------------------------------------------------------------------------

std::optional<QVariant> decodeValue(const QCborValue& value, int depth);

std::optional<QVariant> decodeMap(const QCborMap& map, int depth) {
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // CBOR allows keys of other types, but a QVariantMap has only string keys, and encodeMap()
        // writes no others.
        if (!it.key().isString())
            return std::nullopt;
        auto decoded = decodeValue(it.value(), depth + 1);
        if (!decoded)
            return std::nullopt;
        out.insert(it.key().toString(), *decoded);
    }
    return out;
}

std::optional<QVariant> decodeList(const QCborArray& list, int depth) {
    QVariantList out;
    out.reserve(list.size());
    for (const QCborValue& element : list) {
        auto decoded = decodeValue(element, depth + 1);
        if (!decoded)
            return std::nullopt;
        out.append(*decoded);
    }
    return out;
}

std::optional<QVariant> decodeObject(const QCborValue& tagged, int depth) {
    const QCborArray parts = tagged.taggedValue().toArray();
    // toArray() gives an empty array when the tag holds something else, so the size test covers
    // that case too.
    if (parts.size() != 2 || !parts.at(0).isString() || !parts.at(1).isMap())
        return std::nullopt;
    // Looked up before the fields are decoded, so an unknown class fails without that work.
    const Decoder decoder = decoderOf(parts.at(0).toString());
    if (!decoder)
        return std::nullopt;
    auto fields = decodeMap(parts.at(1).toMap(), depth);
    if (!fields)
        return std::nullopt;
    // Objects nested in the fields are already rebuilt by now, so the decoder receives finished
    // ones. It can turn the fields down by returning null, which fails the whole archive.
    std::shared_ptr<Archivable> object = decoder(fields->toMap());
    if (!object)
        return std::nullopt;
    return wrap(std::move(object));
}

std::optional<QVariant> decodeUnsigned(const QCborValue& tagged) {
    const QByteArray bytes = tagged.taggedValue().toByteArray();
    // qFromBigEndian() reads eight bytes whatever the array's size, so any other length has to be
    // refused first.
    if (!tagged.taggedValue().isByteArray() || bytes.size() != 8)
        return std::nullopt;
    return QVariant(qFromBigEndian<quint64>(bytes.constData()));
}

std::optional<QVariant> decodeTagged(const QCborValue& value, int depth) {
    if (value.tag() == ObjectTag)
        return decodeObject(value, depth);
    if (value.tag() == QCborTag(QCborKnownTags::PositiveBignum))
        return decodeUnsigned(value);
    // Dates and URLs do not end here although CBOR tags them too: QCborValue gives them types of
    // their own, which decodeValue() handles.
    return std::nullopt;
}

std::optional<QVariant> decodeValue(const QCborValue& value, int depth) {
    if (depth > MaximumDepth)
        return std::nullopt;
    switch (value.type()) {
    case QCborValue::Null:
        // An invalid variant was stored as null as well, so it comes back as a valid one of type
        // Nullptr.
        return QVariant::fromValue(nullptr);
    case QCborValue::False:
    case QCborValue::True:
        return QVariant(value.toBool());
    case QCborValue::Integer:
        return QVariant(value.toInteger());
    case QCborValue::Double:
        return QVariant(value.toDouble());
    case QCborValue::String:
        return QVariant(value.toString());
    case QCborValue::ByteArray:
        return QVariant(value.toByteArray());
    case QCborValue::DateTime:
        return QVariant(value.toDateTime());
    case QCborValue::Url:
        return QVariant(value.toUrl());
    case QCborValue::Array:
        return decodeList(value.toArray(), depth);
    case QCborValue::Map:
        return decodeMap(value.toMap(), depth);
    case QCborValue::Tag:
        return decodeTagged(value, depth);
    default:
        return std::nullopt;
    }
}

} // namespace

QByteArray archivedData(const QVariant& root) {
    return toArchive(encodeValue(root, 0));
}

QByteArray archivedData(const Archivable& object) {
    return toArchive(encodeObject(object, 0));
}

std::optional<QVariant> unarchive(const QByteArray& data) {
    QCborStreamReader reader(data);
    const QCborValue archive = QCborValue::fromCbor(reader);
    // fromCbor() stops after the first complete item without complaint; comparing the offset with
    // the size refuses data with bytes left over.
    const bool wholeData = reader.lastError() == QCborError::NoError && reader.currentOffset() == data.size();
    if (!wholeData || archive.tag() != QCborTag(QCborKnownTags::Signature))
        return std::nullopt;
    return decodeValue(archive.taggedValue(), 0);
}

void registerClass(const QString& className, Decoder decoder) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Registering a name again replaces its decoder for later lookups.
    reg.decoders[className] = std::move(decoder);
}

std::shared_ptr<Archivable> unarchiveObject(const QByteArray& data) {
    const std::optional<QVariant> root = unarchive(data);
    return root ? objectFrom<Archivable>(*root) : nullptr;
}

// Taking the base pointer gives the variant exactly the type that encodeValue() compares with,
// whatever the object's own class.
QVariant wrap(std::shared_ptr<Archivable> object) {
    return QVariant::fromValue(std::move(object));
}

} // namespace KeyedArchiver
} // namespace platform
