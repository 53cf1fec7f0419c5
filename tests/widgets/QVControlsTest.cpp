/*
 * Checks the painted controls and the arithmetic they are laid out with. The geometry functions
 * are fed plain numbers. The widgets are never shown: they are painted into an image whose single
 * pixels are read, and they get hover, clicks and keys as events sent straight to them. Each test
 * builds its own widgets, so no state passes from one test to the next and their order does not
 * matter.
 */
#include "widgets/QVBackButton.h"
#include "widgets/QVCircularButton.h"
#include "widgets/QVClickableView.h"
#include "widgets/QVControlsGeometry.h"
#include "widgets/QVHoverButton.h"
#include "widgets/QVTextField.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

namespace Geometry = QVControlsGeometry;

// A widget's own painting, at ratio 1.
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds whatever was in memory. Only after this fill does alpha 0 mean that the
    // widget drew nothing there.
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out DrawWindowBackground, which render() would otherwise
    // add. With it the window colour would fill the image and the checks for clear pixels would
    // fail.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The event is handled before sendEvent returns, so a caller may look at the hover state or paint
// at once, without running an event loop.
void enter(QWidget& widget) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

// The title is 30 wide in 100 and keeps 5 from the edge it is aligned to: 5 on the left, 100 - 30
// - 5 = 65 on the right, (100 - 30) / 2 = 35 in the middle. Justify is placed as centred is, and
// halves round up.
TEST(QVControlsGeometryTest, HoverTitlePlacement) {
    const QRectF bounds(0, 0, 100, 20);
    EXPECT_EQ(Geometry::hoverTitleX(Qt::AlignLeft, bounds, 30), 5);
    EXPECT_EQ(Geometry::hoverTitleX(Qt::AlignRight, bounds, 30), 65);
    EXPECT_EQ(Geometry::hoverTitleX(Qt::AlignHCenter, bounds, 30), 35);
    EXPECT_EQ(Geometry::hoverTitleX(Qt::AlignJustify, bounds, 31), 35); // round(34.5)
    EXPECT_EQ(Geometry::centredTitleY(bounds, 15), 3);                  // round(2.5)
}

TEST(QVControlsGeometryTest, RoundButtonRadiusAndLook) {
    EXPECT_EQ(Geometry::circularCornerRadius(QSizeF(30, 30)), 15);
    EXPECT_EQ(Geometry::circularCornerRadius(QSizeF(40, 20)), 20); // half the width, not the height
    struct Case {
        bool enabled, inside, on, alternate;
        Geometry::CircularLook look;
    };
    // The look's first value is the shade, its second the alternate image. Being on calls for the
    // alternate where there is one; the last row has none, so the shade alone shows that it is on.
    const Case cases[] = {
        {true, false, false, true, {false, false}},
        {true, true, false, true, {true, false}},
        {true, false, true, true, {true, true}},
        {false, true, true, true, {false, true}}, // disabled and on: no shade, still the alternate
        {true, false, true, false, {true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Geometry::circularLook(c.enabled, c.inside, c.on, c.alternate), c.look)
            << c.enabled << c.inside << c.on << c.alternate;
    // Both offsets end in a half and round up: (40 - 15) / 2 = 12.5 gives 13 and (20 - 15) / 2 =
    // 2.5 gives 3.
    EXPECT_EQ(Geometry::centredImageRect(QSizeF(40, 20), QSizeF(15, 15)), QRectF(13, 3, 15, 15));
}

TEST(QVControlsGeometryTest, BackButtonAndTextCell) {
    // The arms reach 7 to the right of the tip and 7 above and below it, so the ends stand at 13 -
    // 7 = 6 and 13 + 7 = 20.
    const auto chevron = Geometry::backChevron(QRectF(0, 0, 100, 25));
    EXPECT_EQ(chevron[0], QPointF(8, 6)); // m = round(12.5) = 13
    EXPECT_EQ(chevron[1], QPointF(1, 13));
    EXPECT_EQ(chevron[2], QPointF(8, 20));
    // The title starts at 14, right of the chevron, and takes the remaining 86. Its height is
    // rounded up, 16.4 to 17, so that no part of a line is cut off; (25 - 17) / 2 = 4 puts it in
    // the middle.
    EXPECT_EQ(Geometry::backTitleRect(QRectF(0, 0, 100, 25), 16.4), QRectF(14, 4, 86, 17));

    struct Case {
        QRectF system;
        qreal text;
        int alignment;
        QRectF expected;
    };
    // Only the row for alignment 2 starts at 5 instead of 0; a rectangle already at 0 could not
    // show that it was moved to the top.
    const Case cases[] = {
        {{2, 0, 96, 30}, 16, 1, {2, 7, 96, 16}},  // centred: 16 high, 7 lower
        {{2, 0, 96, 30}, 16, 0, {2, 0, 96, 30}},  // as the cell puts it
        {{2, 5, 96, 30}, 16, 2, {2, 0, 96, 30}},  // to the top
        {{2, 0, 96, 30}, 40, 1, {2, 0, 96, 30}},  // taller text: unchanged
        {{2, 0, 96, 30}, 16, 7, {2, 0, 96, 30}},  // unknown alignment: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(Geometry::alignedTitleRect(c.system, c.text, c.alignment), c.expected) << c.alignment;
}

TEST(QVHoverButtonTest, HoveringHighlightsAndReports) {
    QVHoverButton button;
    button.setText(QStringLiteral("<b>Hover</b>"));
    button.resize(100, 24);
    QPalette palette = button.palette();
    // A fixed highlight colour makes the pixel check below independent of the desktop's palette.
    palette.setColor(QPalette::Highlight, QColor(10, 100, 200));
    button.setPalette(palette);
    QSignalSpy changes(&button, &QVTrackingButton::mouseInsideChanged);
    EXPECT_EQ(qAlpha(rendered(button).pixel(50, 2)), 0);
    enter(button);
    EXPECT_TRUE(button.mouseInside());
    EXPECT_EQ(rendered(button).pixelColor(50, 2), QColor(10, 100, 200));
    // The rounded corners stay clear.
    EXPECT_EQ(qAlpha(rendered(button).pixel(0, 0)), 0);
    leave(button);
    EXPECT_FALSE(button.mouseInside());
    // The count must stop the test when it is wrong, since the next lines index both entries. Each
    // holds one signal's arguments, the first being whether the mouse is inside.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(changes[0][0].toBool());
    EXPECT_FALSE(changes[1][0].toBool());
    // Titles are plain text, as typed.
    EXPECT_EQ(button.text(), QStringLiteral("<b>Hover</b>"));
}

TEST(QVHoverButtonTest, ButtonsAnswerSpaceAndReturn) {
    QVHoverButton hover;
    QVBackButton back;
    QVCircularButton round;
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{&hover, &back, &round}) {
        EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
        // The spy is new for each button, so its count starts from zero: one click from Space and
        // one from Return make 2.
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks.size(), 2);
        // A disabled button must ignore the key, so the count stays at 2 where a press that got
        // through would make it 3.
        button->setEnabled(false);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks.size(), 2);
    }
}

TEST(QVCircularButtonTest, DisabledOnShowsTheAlternateImageWithoutShade) {
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    QImage alternate(10, 10, QImage::Format_ARGB32_Premultiplied);
    alternate.fill(Qt::green);
    QVCircularButton button;
    // The 10 by 10 image is centred in 40 by 40 and covers 15 to 24 both ways. Pixel (20, 20) is
    // therefore in the image, while (20, 5) is outside it but within the circle, where only the
    // shade can show.
    button.resize(40, 40);
    button.setImage(image);
    button.setAlternateImage(alternate);
    EXPECT_EQ(rendered(button).pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(qAlpha(rendered(button).pixel(20, 5)), 0);

    enter(button);
    EXPECT_EQ(qAlpha(rendered(button).pixel(20, 5)), 51); // the shade
    leave(button);

    // The mouse has left, so a shade could come only from being on. Disabling the button must take
    // that away and keep the alternate image.
    button.setChecked(true);
    button.setEnabled(false);
    const QImage shown = rendered(button);
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::green));
    EXPECT_EQ(qAlpha(shown.pixel(20, 5)), 0);
    // Wider than high: the radius follows the width.
    button.resize(40, 20);
    EXPECT_EQ(button.cornerRadius(), 20);
}

TEST(QVCircularButtonTest, WithoutAnImageOnlyTheBackgroundIsDrawn) {
    QVCircularButton button;
    button.resize(30, 30);
    button.setChecked(true);
    const QImage shown = rendered(button);
    // With no image, the middle shows the shade itself: black at alpha 51, a fifth of 255.
    EXPECT_EQ(qAlpha(shown.pixel(15, 15)), 51);
    EXPECT_EQ(qGray(shown.pixel(15, 15)), 0);
}

TEST(QVBackButtonTest, DrawsInGreyUnlessColoured) {
    QVBackButton button;
    button.resize(100, 30);
    button.setText(QStringLiteral("Previous"));
    EXPECT_FALSE(button.textColor());
    // While no text colour is set, drawing falls back to this grey; setting one below replaces it
    // for the chevron too.
    EXPECT_EQ(button.drawColor(), QColor::fromRgbF(49 / 255.0f, 49 / 255.0f, 49 / 255.0f));
    // The chevron's tip stands at (1, 15).
    EXPECT_EQ(rendered(button).pixelColor(2, 15).rgb(), QColor(49, 49, 49).rgb());
    // The comparisons use rgb(), which leaves alpha out, so a partly transparent edge of the
    // stroke still counts as the right colour.
    button.setTextColor(QColor(Qt::blue));
    EXPECT_EQ(rendered(button).pixelColor(2, 15).rgb(), QColor(Qt::blue).rgb());
}

TEST(QVClickableViewTest, OnlyClicksEndingInTheSubviewAct) {
    QVClickableView view;
    view.resize(100, 100);
    int actions = 0;
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(actions, 0); // no action: nothing
    view.setAction([&](QVClickableView* sender) {
        EXPECT_EQ(sender, &view);
        ++actions;
    });
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(actions, 1);
    auto* subview = new QWidget(&view);
    subview->setGeometry(10, 10, 20, 20);
    // The subview takes no mouse events itself, so a click on it still belongs to the view, which
    // acts only if the place lies in the subview: (15, 15) is within 10 to 29, (50, 50) is not.
    subview->setAttribute(Qt::WA_TransparentForMouseEvents);
    view.setActionSubview(subview);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50)); // inside the view, outside the subview
    EXPECT_EQ(actions, 1);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(actions, 2);
}

TEST(QVTextFieldTest, CentredTitleSitsInTheMiddle) {
    QVTextField field;
    field.resize(120, 30);
    field.setStringValue(QStringLiteral("<i>label</i>"));
    const QRectF bounds(0, 0, 120, 30);
    const qreal text = field.cell().textHeightForBounds(bounds);
    // Text taller than the field is left where it is, so without this the centring checks below
    // would mean nothing.
    ASSERT_LT(text, 30);
    // The width is 120 less 2 on either side. Until an alignment is set, the title keeps the full
    // height.
    EXPECT_EQ(field.cell().titleRectForBounds(bounds), QRectF(2, 0, 116, 30));
    field.setVerticalAlignment(1);
    EXPECT_EQ(field.cell().verticalAlignment(), 1);
    const QRectF centred = field.cell().titleRectForBounds(bounds);
    EXPECT_EQ(centred.height(), text);
    // The offset is not rounded here: text 17 high would start at 6.5.
    EXPECT_EQ(centred.y(), (30 - text) / 2);
    // Long text wraps to more lines than fit and is not centred.
    field.setStringValue(QStringList(40, QStringLiteral("word")).join(u' '));
    EXPECT_GT(field.cell().textHeightForBounds(bounds), 30);
    EXPECT_EQ(field.cell().titleRectForBounds(bounds), QRectF(2, 0, 116, 30));
}

// Lines break between words only; the last line that shows ends in an ellipsis when text
// is left over, and so does a word too wide for its line (never split in two).
TEST(QVTextFieldTest, LinesBreakBetweenWordsAndTheLastOneShownIsElided) {
    QVTextFieldCell cell;
    QFont font = cell.font();
    font.setPixelSize(15);
    cell.setFont(font);
    const QFontMetricsF metrics(font);
    // Rounded up, so that a fraction of a pixel does not cost the second line its place.
    const qreal twoLines = std::ceil(2 * metrics.lineSpacing());
    // The narrowest whole width that holds the text, with the padding on both sides and 1 to
    // spare.
    const auto width = [&](const QString& text) {
        return std::ceil(metrics.horizontalAdvance(text)) + 2 * QVTextFieldCell::Padding + 1;
    };
    const QString ellipsis(QChar(0x2026));
    // The widths are measured from the font in use, so the rows hold for whatever font is
    // installed. The last row has height for six lines, yet ends after two, because a word too
    // wide for its line ends the text.
    const struct {
        QString text;
        qreal width;
        qreal height;
        QStringList lines; // "…" at the end: that line ends in an ellipsis, its start as given
    } cases[] = {
        {u"Another Show"_s, width(u"Another"_s) + 4, twoLines, {u"Another"_s, u"Show"_s}},
        {u"Another Show"_s, width(u"Another Show"_s), twoLines, {u"Another Show"_s}},
        // The first word does not fit: one elided line, nothing split.
        {u"Extraordinarily Long"_s, width(u"Extra"_s), twoLines, {u"E…"_s}},
        // Two lines shown of three: the second takes the rest, elided.
        {u"one two three four five six"_s, width(u"one two"_s), twoLines, {u"one two"_s, u"t…"_s}},
        // A word too wide on the second line ends the text there.
        {u"The Supercalifragilistic Sea"_s, width(u"The Super"_s), 3 * twoLines, {u"The"_s, u"S…"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.width));
        cell.setStringValue(c.text);
        const QStringList lines = cell.linesForBounds(QRectF(0, 0, c.width, c.height));
        ASSERT_EQ(lines.size(), c.lines.size()) << lines.join(u'|').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& expected = c.lines.at(i);
            // How many letters fit before the ellipsis depends on the font, so only the start and
            // the end are compared: "t…" asks for a line that begins with "t" and ends in an
            // ellipsis.
            if (expected.endsWith(ellipsis)) {
                EXPECT_TRUE(lines.at(i).endsWith(ellipsis)) << lines.at(i).toStdString();
                EXPECT_TRUE(lines.at(i).startsWith(expected.chopped(1))) << lines.at(i).toStdString();
            } else {
                EXPECT_EQ(lines.at(i), expected);
            }
            // Elided or not, a line must fit between the paddings; the half pixel allows for
            // rounding in the measuring.
            EXPECT_LE(metrics.horizontalAdvance(lines.at(i)), c.width - 2 * QVTextFieldCell::Padding + 0.5);
        }
    }
}

} // namespace
