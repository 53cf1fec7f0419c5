/*
 * Checks that values and objects survive a trip through KeyedArchiver, and that bad input gives an
 * empty result instead of a partial one. Two small Archivable classes serve as material, one
 * holding a list of the other, so that decoding has to recurse. Decoders are found by class name
 * in a registry, which the fixture fills before the first test of the suite runs. The malformed
 * archives are cut from a valid one or built by hand with Qt's CBOR classes.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QSize>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace {

class TestDevice : public Archivable {
public:
    explicit TestDevice(QString model)
        : model(std::move(model)) {}
    // Must equal the name passed to registerClass(), because the decoder is looked up by the name
    // stored in the archive.
    QString archiveClassName() const override { return QStringLiteral("QVTestDevice"); }
    QVariantMap encode() const override { return {{QStringLiteral("model"), model}}; }
    // The type check matters because QVariant converts: toString() would turn the number 5 into
    // "5", and the "decoder refuses" case below would come back as a device.
    static std::shared_ptr<Archivable> decode(const QVariantMap& map) {
        const QVariant value = map.value(QStringLiteral("model"));
        if (value.typeId() != QMetaType::QString)
            return nullptr; // a decoder refuses a map it cannot use
        return std::make_shared<TestDevice>(value.toString());
    }
    QString model;
};

class TestUser : public Archivable {
public:
    QString archiveClassName() const override { return QStringLiteral("QVTestUser"); }
    // The devices go through wrap() first, since a QVariant holding a bare shared_ptr cannot be
    // archived, as the last test here shows.
    QVariantMap encode() const override {
        QVariantList wrapped;
        for (const auto& device : devices)
            wrapped.append(KeyedArchiver::wrap(device));
        return {{QStringLiteral("name"), name}, {QStringLiteral("devices"), wrapped}};
    }
    // One device that fails to decode makes the whole user fail, so a shortened list is not
    // returned. A missing name reads as an empty string and is accepted.
    static std::shared_ptr<Archivable> decode(const QVariantMap& map) {
        auto user = std::make_shared<TestUser>();
        user->name = map.value(QStringLiteral("name")).toString();
        for (const QVariant& entry : map.value(QStringLiteral("devices")).toList()) {
            auto device = KeyedArchiver::objectFrom<TestDevice>(entry);
            if (!device)
                return nullptr;
            user->devices.push_back(device);
        }
        return user;
    }
    QString name;
    std::vector<std::shared_ptr<TestDevice>> devices;
};

class KeyedArchiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KeyedArchiver::registerClass(QStringLiteral("QVTestUser"), &TestUser::decode);
        KeyedArchiver::registerClass(QStringLiteral("QVTestDevice"), &TestDevice::decode);
    }
};

// Puts the signature tag around a hand-built value, so that a case is refused for its own content
// and not already for a missing signature.
QByteArray withSignature(const QCborValue& value) {
    return QCborValue(QCborKnownTags::Signature, value).toCbor();
}

} // namespace

// What comes back is the stored type, not the one handed in. Integers return as qint64 when they
// fit, so quint64(7) becomes qint64(7) while the largest quint64 stays unsigned. A float widens to
// double, a string list becomes a plain list, a hash a map, and an invalid variant a null pointer
// value.
TEST_F(KeyedArchiverTest, ValuesComeBackWithTheirStoredTypes) {
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    const struct {
        QVariant original;
        QVariant expected;
    } cases[] = {
        {true, true},
        {42, qint64(42)},
        {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        {std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()},
        {quint64(7), qint64(7)},
        {1.25f, 1.25},
        {-0.1, -0.1},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9")},
        {QByteArray("\x00\x01\xff", 3), QByteArray("\x00\x01\xff", 3)},
        {date, date},
        {QUrl(QStringLiteral("http://example.com/a?b=c")), QUrl(QStringLiteral("http://example.com/a?b=c"))},
        {QStringList{QStringLiteral("a"), QStringLiteral("b")},
         QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {QVariantHash{{QStringLiteral("k"), 1}}, QVariantMap{{QStringLiteral("k"), qint64(1)}}},
        {QVariant(), QVariant::fromValue(nullptr)},
    };
    for (const auto& c : cases) {
        const QVariantMap root = {{QStringLiteral("value"), c.original}};
        const QByteArray archive = KeyedArchiver::archivedData(root);
        ASSERT_FALSE(archive.isEmpty()) << c.original.typeName();
        const std::optional<QVariant> decoded = KeyedArchiver::unarchive(archive);
        ASSERT_TRUE(decoded.has_value()) << c.original.typeName();
        const QVariant value = decoded->toMap().value(QStringLiteral("value"));
        // Compared on its own because QVariant's == converts between number types: an int 42
        // equals a qint64 42, so the next line alone would miss a wrong type.
        EXPECT_EQ(value.metaType(), c.expected.metaType()) << c.original.typeName();
        EXPECT_EQ(value, c.expected) << c.original.typeName();
    }
}

TEST_F(KeyedArchiverTest, ObjectsWithNestedObjectsRoundTrip) {
    TestUser user;
    user.name = QStringLiteral("ana");
    user.devices = {std::make_shared<TestDevice>(QStringLiteral("tv")),
                    std::make_shared<TestDevice>(QStringLiteral("pc"))};

    const auto decoded = std::dynamic_pointer_cast<TestUser>(
        KeyedArchiver::unarchiveObject(KeyedArchiver::archivedData(user)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, QStringLiteral("ana"));
    ASSERT_EQ(decoded->devices.size(), 2u);
    EXPECT_EQ(decoded->devices[1]->model, QStringLiteral("pc"));

    // An object inside a plain value, and a plain root read as an object.
    const QByteArray mixed = KeyedArchiver::archivedData(
        QVariantList{KeyedArchiver::wrap(std::make_shared<TestDevice>(QStringLiteral("phone"))), 3});
    const auto list = KeyedArchiver::unarchive(mixed)->toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(KeyedArchiver::objectFrom<TestDevice>(list.first())->model, QStringLiteral("phone"));
    EXPECT_FALSE(KeyedArchiver::objectFrom<TestUser>(list.first()));
    // The root here is a list, which unarchive() accepts and unarchiveObject() refuses.
    EXPECT_FALSE(KeyedArchiver::unarchiveObject(mixed));
}

TEST_F(KeyedArchiverTest, MalformedArchivesAndUnknownClassesFailCleanly) {
    const QByteArray valid = KeyedArchiver::archivedData(TestDevice(QStringLiteral("tv")));
    // Builds an object as the archive lays it out, tag 27 around an array of class name and field
    // map, so that a case can spoil one part.
    const auto object = [](const QString& className, const QCborValue& fields) {
        return withSignature(QCborValue(QCborTag(27), QCborArray{className, fields}));
    };
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"not CBOR", QByteArray("\xff\xfe garbage")},
        {"truncated", valid.left(valid.size() - 3)},
        {"trailing bytes", valid + QByteArray("\x01", 1)},
        {"CBOR without the archive signature", QCborValue(QCborMap{{QStringLiteral("a"), 1}}).toCbor()},
        {"unknown class", object(QStringLiteral("QVNoSuchClass"), QCborMap())},
        {"decoder refuses", object(QStringLiteral("QVTestDevice"), QCborMap{{QStringLiteral("model"), 5}})},
        {"object without fields",
         withSignature(QCborValue(QCborTag(27), QCborArray{QStringLiteral("QVTestDevice")}))},
        {"nested refusal",
         object(QStringLiteral("QVTestUser"), QCborMap{{QStringLiteral("devices"), QCborArray{QCborMap()}}})},
        {"map with an integer key", withSignature(QCborMap{{1, 2}})},
        {"short bignum", withSignature(QCborValue(QCborKnownTags::PositiveBignum, QByteArray("\x01", 1)))},
        {"unknown tag", withSignature(QCborValue(QCborTag(1234), 1))},
    };
    for (const auto& c : cases) {
        // Both entry points must refuse. A refusal deep inside, as for the user whose device is an
        // empty map, has to reach the root.
        EXPECT_FALSE(KeyedArchiver::unarchive(c.data).has_value()) << c.what;
        EXPECT_FALSE(KeyedArchiver::unarchiveObject(c.data)) << c.what;
    }
    EXPECT_TRUE(KeyedArchiver::unarchiveObject(valid));
}

// One value that cannot be stored spoils the whole archive, even inside a map: the result is
// empty, not an archive with a gap.
TEST_F(KeyedArchiverTest, ValuesThatCannotBeArchivedGiveNoArchive) {
    const QVariant cases[] = {
        QVariant::fromValue(QSize(1, 2)),
        QVariantMap{{QStringLiteral("device"),
                     QVariant::fromValue(std::make_shared<TestDevice>(QStringLiteral("x")))}},
    };
    for (const QVariant& value : cases)
        EXPECT_TRUE(KeyedArchiver::archivedData(value).isEmpty()) << value.typeName();
}
