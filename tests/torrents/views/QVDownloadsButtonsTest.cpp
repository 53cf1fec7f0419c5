// The toolbar button over the real downloads manager, and the cloud button's looks.

#include "DownloadsTestSupport.h"
#include "tests/support/WidgetsTestSupport.h"
#include "ViewsTestSupport.h"
#include <QLabel>

#include "torrents/views/QVActiveDownloadsButton.h"
#include "torrents/views/QVCloudDownloadsButton.h"
#include "widgets/QVImages.h"

#include <QProgressBar>
#include <QTest>

using namespace downloadstest;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The toolbar button is tested over a real manager: records go in and are cancelled, and the
// button must switch between its idle arrow and a progress bar. It learns of adds and cancels
// through later announcements, which the tests wait for, while a changed byte count is passed on
// by calling updateView(). The cloud button further down has no manager; its setters alone drive
// it, and its marks are checked by reading pixels from a grab.
class QVActiveDownloadsButtonTest : public DownloadsFixture {
protected:
    void TearDown() override { viewstest::deleteTopLevelWidgets(); }
};

// Focused, the button answers Return as it does Space.
TEST_F(QVActiveDownloadsButtonTest, ReturnAndSpacePressIt) {
    QVActiveDownloadsButton button(make());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Counts up over both keys, so a key that clicked twice or not at all shows in the totals 1
    // and 2.
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1) << "Return";
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(clicks, 2) << "Space";
}

TEST_F(QVActiveDownloadsButtonTest, CircledArrowWhenIdleAndABarOfTheMeanProgressWhileRunning) {
    auto manager = make();
    QVActiveDownloadsButton button(manager);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    EXPECT_FALSE(button.showsDownloading());
    EXPECT_FALSE(button.progressIndicator()->isVisible());
    // The expected image is made at the button's own pixel ratio, since its size in pixels depends
    // on it.
    EXPECT_EQ(button.image().size(), QVImages::imageOfDownloadsArrowCircleWithColor(Qt::black,
                                                                                     button.devicePixelRatioF()).size());
    // The bar has its place even while hidden: 3 in from either side of a width of 40, starting 12
    // above the bottom of a height of 25, so QRect(3, 13, 34, 8).
    EXPECT_EQ(button.progressIndicator()->geometry(), QRect(3, 25 - 12, 40 - 6, 8));

    auto a = std::make_shared<QVActiveDownload>();
    a->setTotalBytesWritten(20);
    a->setTotalBytesExpectedToWrite(100);
    auto b = std::make_shared<QVActiveDownload>();
    b->setTotalBytesWritten(60);
    b->setTotalBytesExpectedToWrite(100);
    manager->addActiveDownloads({a, b});
    ASSERT_TRUE(qvtest::waitUntil([&] { return button.showsDownloading(); }, 5s));
    EXPECT_TRUE(button.progressIndicator()->isVisible());
    EXPECT_EQ(button.progressIndicator()->maximum(), 1000);
    // The bar counts in thousandths: 20 and 60 of 100 have a mean of 0.4, about 400. The cast cuts
    // off the fraction, so the expected value is worked out the same way.
    EXPECT_EQ(button.progressIndicator()->value(), int(manager->downloadProgress() * 1000));
    // While downloading, the arrow moves up by 3 to make room for the bar, and it returns to 0
    // when idle.
    EXPECT_EQ(button.cell().imageTranslation(), QSizeF(0, -3));
    EXPECT_EQ(button.fade().state(), QAbstractAnimation::Running);

    // A change while the fade runs restarts the one fade; nothing stacks.
    ASSERT_TRUE(qvtest::waitUntil([&] { return button.fade().currentTime() >= 100; }, 5s));
    // Setting the bytes announces nothing, so updateView() is called by hand.
    a->setTotalBytesWritten(90);
    button.updateView();
    // The button's own fade is not among its children, so a count of 0 means the update added no
    // second animation there.
    EXPECT_EQ(button.findChildren<QVariantAnimation*>().size(), 0);
    EXPECT_EQ(button.fade().state(), QAbstractAnimation::Running);
    // The fade had run for at least 100 ms before the update, so a smaller time means it started
    // again.
    EXPECT_LT(button.fade().currentTime(), 100);
    EXPECT_EQ(button.progressIndicator()->value(), int(manager->downloadProgress() * 1000));

    a->setTotalBytesExpectedToWrite(0); // sizes not reported: the mean is negative
    b->setTotalBytesExpectedToWrite(0);
    button.updateView();
    // With a minimum and maximum of 0, QProgressBar shows a busy bar without a value.
    EXPECT_EQ(button.progressIndicator()->maximum(), 0);

    manager->cancelDownload(a);
    manager->cancelDownload(b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !button.showsDownloading(); }, 5s));
    EXPECT_FALSE(button.progressIndicator()->isVisible());
    EXPECT_EQ(button.cell().imageTranslation(), QSizeF(0, 0));
}

// Needs no downloads fixture, because the cloud button's state is set directly.
class QVCloudDownloadsButtonTest : public qvtest::WidgetsTest {};

// The pixel at (x, y) points of what the button shows.
QColor pixelAt(QVCloudDownloadsButton& button, double x, double y) {
    // The grab is in device pixels while the callers give points: at a ratio of 2, the point (17,
    // 35) is read at pixel (34, 70).
    const QImage image = button.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(x * ratio), int(y * ratio)));
}

// Left of the centre of the bottom mark, clear of the "!" it may hold.
QColor bottomCentre(QVCloudDownloadsButton& button) { return pixelAt(button, button.width() / 2.0 - 3, button.height() - 5); }
// Inside the round, clear of the cloud and the marks.
QColor background(QVCloudDownloadsButton& button) { return pixelAt(button, 5, button.height() / 2.0); }

TEST_F(QVCloudDownloadsButtonTest, TooltipsMarksAndTheMovingBar) {
    QVCloudDownloadsButton button;
    button.setColor(QColor(0, 0, 255));
    button.resize(40, 40);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

    button.setCount(1);
    EXPECT_EQ(button.toolTip(), u"1 download available"_s);
    EXPECT_EQ(bottomCentre(button), background(button)); // neither mark
    button.setCount(2);
    EXPECT_EQ(button.toolTip(), u"2 downloads available"_s);
    // Working takes precedence over the count of 2 that is still set: the tooltip changes and the
    // button can't be pressed.
    button.setWorking(true);
    EXPECT_EQ(button.toolTip(), u"Searching..."_s);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.trackOpacity(), 1);
    EXPECT_EQ(button.movingAnimation().state(), QAbstractAnimation::Running);
    // The end value depends on the width: 12 + (40 - 8) = 44 here, and 64 after the button is
    // widened to 60.
    EXPECT_EQ(button.movingAnimation().endValue().toDouble(), 12 + (40 - 8));
    button.resize(60, 40);
    EXPECT_EQ(button.movingAnimation().endValue().toDouble(), 12 + (60 - 8));
    EXPECT_EQ(button.movingAnimation().state(), QAbstractAnimation::Running);
    // A low time shows that the resize started the animation again with the new end value, not
    // merely changed it on the way.
    EXPECT_LT(button.movingAnimation().currentTime(), 200);
    // A hidden button must not keep its animation running, even though it is still working.
    button.hide();
    EXPECT_EQ(button.movingAnimation().state(), QAbstractAnimation::Stopped);
    button.show();

    button.setWorking(false);
    button.setCount(0);
    EXPECT_EQ(button.toolTip(), u"No downloads available"_s);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.movingAnimation().state(), QAbstractAnimation::Stopped);
    button.setShowError(true);
    const QColor error = bottomCentre(button);
    // The button's colour is pure blue, so a strong red with little blue can come from the error
    // mark and not from the tint.
    EXPECT_GT(error.red(), 200);
    EXPECT_LT(error.blue(), 60);
    button.setShowError(false);
    // The refresh arrow, tinted with the colour (its centre may be a hole: look around it).
    const QImage image = button.grab().toImage();
    // The button is now 60 by 40, so the search covers x 24 to 35 and y 28 to 39, in points. Both
    // loops stop at the first match.
    bool tinted = false;
    const int middle = button.width() / 2, bottom = button.height();
    for (int x = middle - 6; x < middle + 6 && !tinted; ++x)
        for (int y = bottom - 12; y < bottom && !tinted; ++y) {
            const QColor pixel = image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio()));
            // Grey and white pixels have equal red and blue and don't count; the pure blue tint
            // differs by up to 255.
            tinted = pixel.blue() - pixel.red() > 60;
        }
    EXPECT_TRUE(tinted);

    const auto stops = button.gradientStops();
    // Asserted, not just expected, because the checks below index into the list. The middle stop
    // is nearly opaque and the first one nearly clear.
    ASSERT_EQ(stops.size(), 5);
    EXPECT_NEAR(stops[2].second.alphaF(), 0.9, 0.01);
    EXPECT_NEAR(stops[0].second.alphaF(), 0.03, 0.01);
}

} // namespace
