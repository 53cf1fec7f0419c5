#include "catalogue/QVUser.h"
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(QVUserTest, ReadsServiceReplies) {
    // The name and the token both have to be strings that are not empty; a token of 12345 as a
    // number is refused. The email and the image are optional, so a value of the wrong kind there
    // is ignored and the user is still made.
    const struct {
        const char* json;
        bool made;
        QString email;
        QUrl image;
    } cases[] = {
        {R"({"username":"mira","access_token":"t0k3n"})", true, {}, {}},
        {R"({"username":"mira","access_token":"t0k3n","email":"mira@example.test",
            "image":"http://images.example.test/u/mira.png"})",
         true, u"mira@example.test"_s, QUrl(u"http://images.example.test/u/mira.png"_s)},
        {R"({"username":"mira","access_token":"t0k3n","email":7,"image":""})", true, {}, {}},
        {R"({"username":"mira","access_token":""})", false, {}, {}},
        {R"({"username":"mira","access_token":12345})", false, {}, {}},
        {R"({"username":"","access_token":"t0k3n"})", false, {}, {}},
        {R"({"access_token":"t0k3n"})", false, {}, {}},
        {R"({"error":{"message":"denied"}})", false, {}, {}},
        {"{}", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto reply = platform::Json::parse(QByteArray(c.json));
        ASSERT_TRUE(reply);
        const auto user = QVUser::userWithDictionary(reply->toMap());
        // Has to stop on a mismatch, because the lines below use the pointer.
        ASSERT_EQ(user != nullptr, c.made);
        if (!user)
            continue;
        EXPECT_EQ(user->username(), u"mira");
        EXPECT_EQ(user->accessToken(), u"t0k3n");
        EXPECT_EQ(user->email(), c.email);
        EXPECT_EQ(user->imageURL(), c.image);
    }
}

// Archives and restores in one step. The result is null when nothing was restored or when the
// object is not a QVUser.
std::shared_ptr<QVUser> roundTrip(const platform::Archivable& object) {
    return std::dynamic_pointer_cast<QVUser>(
        platform::KeyedArchiver::unarchiveObject(platform::KeyedArchiver::archivedData(object)));
}

TEST(QVUserTest, SurvivesArchiving) {
    QVUser::registerArchiveClass();
    QVUser user;
    user.setUsername(u"mira"_s);
    user.setEmail(u"mira@example.test"_s);
    user.setAccessToken(u"t0k3n"_s);
    user.setImageURL(QUrl(u"http://images.example.test/u/mira.png"_s));
    const auto copy = roundTrip(user);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->username(), user.username());
    EXPECT_EQ(copy->email(), user.email());
    EXPECT_EQ(copy->accessToken(), user.accessToken());
    EXPECT_EQ(copy->imageURL(), user.imageURL());

    // Missing values stay missing; an archived user is not checked for a token.
    const auto bare = roundTrip(QVUser());
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->username().isEmpty());
    EXPECT_TRUE(bare->accessToken().isEmpty());
    EXPECT_TRUE(bare->imageURL().isEmpty());
}

// A user archived before pictures existed.
class OlderUser : public platform::Archivable {
public:
    // The archive names QVUser as its class, so reading it back creates a QVUser and not this
    // type.
    QString archiveClassName() const override { return QVUser::ArchiveClassName; }
    // Leaves out the image key, which is the whole difference these tests need.
    QVariantMap encode() const override {
        return {
            {u"username"_s, u"mira"_s}, {u"email"_s, u"mira@example.test"_s}, {u"accessToken"_s, u"t0k3n"_s}};
    }
};

// A saved user is read back at start by whoever comes first, with nobody having
// registered the class before (each test runs in a process of its own under CTest).
TEST(QVUserTest, ASavedUserIsRestoredWithoutRegisteringFirst) {
    // Does not register the class first, unlike the other archive tests. Adding that call would
    // defeat this test.
    const QByteArray saved = platform::KeyedArchiver::archivedData(OlderUser());
    const auto user = std::dynamic_pointer_cast<QVUser>(platform::KeyedArchiver::unarchiveObject(saved));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->accessToken(), u"t0k3n");
    // The second way to read the same bytes, which returns the user type directly and gives null
    // for data that is no archive.
    const auto again = QVUser::userWithArchivedData(saved);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->username(), u"mira");
    EXPECT_FALSE(QVUser::userWithArchivedData("not an archive"));
}

TEST(QVUserTest, LoadsAnArchiveWithoutPicture) {
    QVUser::registerArchiveClass();
    const auto user = roundTrip(OlderUser());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username(), u"mira");
    EXPECT_EQ(user->email(), u"mira@example.test");
    EXPECT_EQ(user->accessToken(), u"t0k3n");
    // The missing key gives an empty address and does not keep the other values from loading.
    EXPECT_TRUE(user->imageURL().isEmpty());
}

} // namespace
