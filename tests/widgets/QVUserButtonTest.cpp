/*
 * Exercises the user button from outside: tests set a user, an option or a hover state, then read
 * back the text and the painted avatar, often by sampling single pixels. Setters and sent events
 * take effect at once, so those checks need no waiting. Pictures travel from a scripted local
 * server through the image store to the button, so the loading tests turn the event loop until the
 * answer has had time to arrive. The avatar's layout numbers are also checked directly against the
 * geometry functions.
 */
#include "catalogue/QVUser.h"
#include "core/kd/KDImageStore.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "widgets/QVControlsGeometry.h"
#include "widgets/QVUserButton.h"

#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace Geometry = QVControlsGeometry;
using qvtest::ScriptedHttpServer;
using namespace std::chrono_literals;

// Encodes a small one-colour picture in memory, so a test can tell which answer is showing from
// one pixel. The buffer writes straight into `bytes` and must be open for writing before the image
// is saved to it.
QByteArray png(const QColor& colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Without an image URL the user has no picture, and the button is then expected not to start
// loading.
std::shared_ptr<QVUser> user(const QString& name, const QUrl& image = {}) {
    auto made = std::make_shared<QVUser>();
    made->setUsername(name);
    made->setImageURL(image);
    return made;
}

// The avatar's middle pixel, where a picture shows.
QColor middle(const QImage& avatar) { return avatar.pixelColor(avatar.width() / 2, avatar.height() / 2); }

// The store is declared before the button, so the button is destroyed first and the fixture's
// store is still there while it goes.
class QVUserButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = KDImageStore::create({});
        button.setImageStore(store);
    }
    std::shared_ptr<KDImageStore> store;
    QVUserButton button;
};

TEST_F(QVUserButtonTest, NobodyGivesSignInAndThePlaceholder) {
    button.setUser(nullptr);
    EXPECT_EQ(button.text(), QStringLiteral("Sign In"));
    EXPECT_FALSE(button.isLoadingImage());
    EXPECT_TRUE(button.userImage().isNull());
    // The silhouette is tinted in the button's grey; the corners stay clear.
    const QImage avatar = button.image();
    EXPECT_EQ(avatar.size(), QSize(23, 23));
    // For 23 pixels the sample is at 23 / 2 = 11 both ways. QColor::rgb() reports full opacity, so
    // this compares colour alone and not how solid the pixel is.
    EXPECT_EQ(middle(avatar).rgb(), QVUserButton::drawColor().rgb());
    EXPECT_EQ(qAlpha(avatar.pixel(0, 0)), 0);

    button.setShowsUsername(false);
    EXPECT_EQ(button.text(), QString());
    button.setShowsUsername(true);
    button.setUser(user(QStringLiteral("<b>ann</b>")));
    EXPECT_EQ(button.text(), QStringLiteral("<b>ann</b>")); // plain text, as typed
    EXPECT_FALSE(button.isLoadingImage());                  // no picture: no request
}

TEST_F(QVUserButtonTest, AvatarGeometry) {
    // An inset of 3 on every side leaves 23 - 2 * 3 = 17.
    EXPECT_EQ(Geometry::avatarCircle(QSizeF(23, 23)), QRectF(3, 3, 17, 17));
    // Both heights fit a fifth of the avatar made whole: 23 / 5 = 4.6 gives 5, and 40 / 5 gives 8.
    EXPECT_EQ(Geometry::placeholderStripHeight(QSizeF(23, 23)), 5);
    EXPECT_EQ(Geometry::placeholderStripHeight(QSizeF(40, 40)), 8);
    EXPECT_EQ(Geometry::userSizeThatFits(QSizeF(80, 23)), QSizeF(96, 23));
    const auto chevron = Geometry::userChevron(QRectF(0, 0, 100, 23));
    // The right end is 100 - 3 = 97, the left end 97 - 8 = 89 and the tip halfway at 93. Centring
    // a depth of 4 in 23 would start at 9.5; the expected row is the whole number 10.
    EXPECT_EQ(chevron[0], QPointF(89, 10)); // 8 wide, 4 deep, 3 from the right edge
    EXPECT_EQ(chevron[1], QPointF(93, 14));
    EXPECT_EQ(chevron[2], QPointF(97, 10));
    // The strip fills the bottom of the circle (y-down rows 15 to 20 of 23).
    button.setUser(nullptr);
    const QImage avatar = button.imageWithOverlayEdit(false);
    // The circle has its centre at 11.5 and a radius of 8.5. This pixel lies about 7.6 from the
    // centre, so it is inside and near the bottom, where the strip is solid.
    EXPECT_EQ(qAlpha(avatar.pixel(8, 18)), 255);
    EXPECT_EQ(qAlpha(avatar.pixel(2, 2)), 0); // outside the ring
    // The button is the avatar, its title and 16 points for the chevron, rounded up: a
    // width rounded down leaves the title too little room and it is drawn elided.
    const QFontMetricsF metrics(button.font());
    // With a title 50.2 wide the sum is 93.2, and the button must be 94 wide.
    EXPECT_EQ(button.sizeThatFits().width(), int(std::ceil(23 + 4 + metrics.horizontalAdvance(button.text()) + 16)));
}

TEST_F(QVUserButtonTest, EditShowsOnlyWhenAllowedAndHovered) {
    // Taken before the pointer enters, as the reference for both the forbidden hover and the state
    // after leaving.
    const QImage plain = button.image();
    QEnterEvent enterEvent(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enterEvent);
    EXPECT_TRUE(button.mouseInside());
    EXPECT_EQ(button.image(), plain); // editing not allowed
    button.setAllowsEditing(true);
    // The button's own pixel ratio is passed so that both images have the same pixel size on a
    // scaled screen too.
    EXPECT_EQ(button.image(), button.imageWithOverlayEdit(true, button.devicePixelRatioF()));
    EXPECT_NE(button.image(), plain);
    QEvent leaveEvent(QEvent::Leave);
    QApplication::sendEvent(&button, &leaveEvent);
    EXPECT_EQ(button.image(), plain);
}

TEST_F(QVUserButtonTest, OnlyTheLatestUsersAvatarShows) {
    ScriptedHttpServer server;
    std::atomic<int> slowAnswered = 0;
    server.setResponder([&](const ScriptedHttpServer::Request& request) -> std::optional<ScriptedHttpServer::Response> {
        if (request.path() == "/slow.png") {
            auto response = ScriptedHttpServer::Response::withBody(png(Qt::red), "image/png");
            // Holds the red picture back long enough for the blue one, requested second, to be
            // shown first.
            response.delay = 400ms;
            ++slowAnswered;
            return response;
        }
        if (request.path() == "/fast.png")
            return ScriptedHttpServer::Response::withBody(png(Qt::blue), "image/png");
        return std::nullopt;
    });
    button.setUser(user(QStringLiteral("first"), server.url(QStringLiteral("/slow.png"))));
    EXPECT_TRUE(button.isLoadingImage());
    button.setUser(user(QStringLiteral("second"), server.url(QStringLiteral("/fast.png"))));
    // A null picture has to be ruled out first, because the placeholder has a middle pixel as
    // well.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !button.userImage().isNull(); }));
    EXPECT_EQ(middle(button.image()), QColor(Qt::blue));
    // The first avatar arrives later and is dropped.
    ASSERT_TRUE(qvtest::waitUntil([&] { return slowAnswered == 1 && server.requestsInProgress() == 0; }));
    // The server being done does not mean that the client has handled the bytes. This gives a late
    // red picture its chance to replace the blue one before the check.
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(middle(button.image()), QColor(Qt::blue));
    EXPECT_EQ(button.text(), QStringLiteral("second"));
}

TEST_F(QVUserButtonTest, AnAvatarThatFailsLeavesThePlaceholder) {
    ScriptedHttpServer server;
    // The content type promises a PNG but the body cannot be decoded, so the request itself
    // succeeds and the failure comes at decoding.
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("not an image", "image/png"));
    const QImage placeholder = button.image();
    button.setUser(user(QStringLiteral("ann"), server.url(QStringLiteral("/broken.png"))));
    // The request count matters: before the request reaches the server nothing is in progress
    // either, and the wait would end too early.
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() == 1 && server.requestsInProgress() == 0; }));
    qvtest::spinEventLoop(200ms);
    EXPECT_TRUE(button.userImage().isNull());
    EXPECT_EQ(button.image(), placeholder);
}

} // namespace
