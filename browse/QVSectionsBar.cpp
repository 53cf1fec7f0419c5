/*
 * Lays out and paints a row of section buttons and keeps the selected one lit. New sections or a
 * new title delete the buttons and make them afresh; updateButtonFrames then measures them and
 * stores unscrolled frames, which setScrollOffset turns into widget positions. Clicks go through
 * buttonClicked to the delegate, while a selection set from code tells nobody. When there are
 * sections, m_sections and m_buttons share their indexes.
 */
#include "browse/QVSectionsBar.h"

#include "browse/QVGridGeometry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
const QColor OnBackground = QColor::fromRgbF(201 / 255.0, 221 / 255.0, 246 / 255.0);
const QColor OnText = QColor::fromRgbF(26 / 255.0, 80 / 255.0, 162 / 255.0);
const QColor OffText = QColor::fromRgbF(49 / 255.0, 49 / 255.0, 49 / 255.0);
} // namespace

QVSectionButton::QVSectionButton(QWidget* parent) : QVTrackingButton(parent) {
    setCheckable(true);
    // The bar keeps the buttons exclusive by setting the state of each one in
    // setSelectedSectionIndex.
    setAutoExclusive(false);
    setFocusPolicy(Qt::StrongFocus);
    QFont font = QApplication::font();
    font.setPointSizeF(14);
    setFont(font);
    // The bar decides the state; a click only reports.
    connect(this, &QAbstractButton::toggled, this, [this](bool) { update(); });
}

void QVSectionButton::setState(bool on) {
    // With signals blocked no toggled() arrives, so the repaint is asked for here.
    const QSignalBlocker blocker(this);
    setChecked(on);
    update();
}

QColor QVSectionButton::textColor() const {
    return isChecked() ? OnText : OffText;
}

void QVSectionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, OnBackground);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and centred on its path; the inset of 1 keeps the whole ring inside
        // the button.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
    painter.setPen(textColor());
    painter.drawText(rect(), Qt::AlignCenter,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 4));
}

void QVSectionButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        QWidget* bar = parentWidget();
        // Direct children come in the order they were made, which is the order of the sections. At
        // either end the key is swallowed and focus stays: with three buttons, Right on index 2
        // gives 3 and nothing moves.
        const QList<QVSectionButton*> siblings = bar->findChildren<QVSectionButton*>(Qt::FindDirectChildrenOnly);
        const int index = int(siblings.indexOf(this)) + (event->key() == Qt::Key_Left ? -1 : 1);
        if (index >= 0 && index < siblings.size())
            siblings.at(index)->setFocus(Qt::TabFocusReason);
        return;
    }
    QVTrackingButton::keyPressEvent(event);
}

QVSectionsBar::QVSectionsBar(QWidget* parent) : QWidget(parent) {}

void QVSectionsBar::setTitle(const QString& title) {
    // The selection goes with the old buttons, even when only the title changes; the caller has to
    // select again afterwards.
    m_selectedSectionIndex = -1;
    m_title = title;
    rebuildButtons();
}

void QVSectionsBar::setSections(const QList<std::shared_ptr<QVSection>>& sections) {
    m_selectedSectionIndex = -1;
    m_sections = sections;
    rebuildButtons();
}

void QVSectionsBar::rebuildButtons() {
    // Deleted at once, not later: pointers taken from buttons() before this are no longer valid.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_scrollOffset = 0;
    auto makeButton = [this](const QString& title) {
        auto* button = new QVSectionButton(this);
        button->setText(title);
        button->setState(false);
        button->show();
        m_buttons << button;
        return button;
    };
    for (const auto& section : m_sections) {
        QVSectionButton* button = makeButton(section->title());
        // The filter brings a focused or pressed button into view; the title's button below gets
        // neither the filter nor a click handler.
        button->installEventFilter(this);
        connect(button, &QAbstractButton::clicked, this, [this, button] { buttonClicked(button); });
    }
    if (m_sections.isEmpty() && !m_title.isEmpty())
        makeButton(m_title)->setFocusPolicy(Qt::NoFocus);
    updateButtonFrames();
}

void QVSectionsBar::updateButtonFrames() {
    QList<qreal> titleWidths;
    for (QVSectionButton* button : std::as_const(m_buttons))
        titleWidths << QFontMetricsF(button->font()).horizontalAdvance(button->text());
    m_frames = QVGridGeometry::sectionButtonFrames(titleWidths, !m_sections.isEmpty(), !m_title.isEmpty(),
                                                   QSizeF(size()));
    // Places the buttons, and pulls the offset back if the new width leaves less to scroll.
    setScrollOffset(m_scrollOffset);
}

int QVSectionsBar::maximumScrollOffset() const {
    // A last frame ending at 430.2 in a bar 400 wide gives 431 - 400 = 31; a row that fits gives
    // 0.
    return m_frames.isEmpty() ? 0 : std::max(0, int(std::ceil(m_frames.last().right())) - width());
}

void QVSectionsBar::setScrollOffset(int offset) {
    m_scrollOffset = std::clamp(offset, 0, maximumScrollOffset());
    for (int i = 0; i < m_buttons.size() && i < m_frames.size(); ++i)
        m_buttons.at(i)->setGeometry(m_frames.at(i).translated(-m_scrollOffset, 0).toAlignedRect());
}

// Scrolls no further than needed, and not at all when the button is in full view. In a bar 300
// wide at offset 0, a frame from 280 to 370 gives 370 - 300 = 70. An index such as -1 is ignored.
void QVSectionsBar::scrollToButton(int index) {
    if (index < 0 || index >= m_frames.size())
        return;
    const QRectF frame = m_frames.at(index);
    // A button wider than the whole bar shows from its start.
    if (frame.left() < m_scrollOffset || frame.width() > width())
        setScrollOffset(int(std::floor(frame.left())));
    else if (frame.right() > m_scrollOffset + width())
        setScrollOffset(int(std::ceil(frame.right())) - width());
}

void QVSectionsBar::resizeEvent(QResizeEvent*) {
    updateButtonFrames();
}

void QVSectionsBar::wheelEvent(QWheelEvent* event) {
    if (maximumScrollOffset() == 0) {
        // The base class ignores the event, so it can go on to the parent.
        QWidget::wheelEvent(event);
        return;
    }
    // Either direction of the wheel moves the row: most mice have only the vertical one.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Pixel deltas are taken as they are; a usual wheel step of 120 becomes 120 * 40 / 120 = 40
    // pixels. A positive delta lowers the offset, which moves the row to the right.
    const int delta = !pixels.isNull() ? (pixels.x() ? pixels.x() : pixels.y())
                                       : (angle.x() ? angle.x() : angle.y()) * 40 / 120;
    setScrollOffset(m_scrollOffset - delta);
    event->accept();
}

bool QVSectionsBar::eventFilter(QObject* watched, QEvent* event) {
    // A button reached with the keyboard, or pressed while partly out of view, comes into view.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress) {
        // The cast pointer is only compared, and the event still goes on to the button.
        if (const qsizetype index = m_buttons.indexOf(static_cast<QVSectionButton*>(watched)); index >= 0)
            scrollToButton(int(index));
    }
    return QWidget::eventFilter(watched, event);
}

// An index outside the row, such as -1, is stored as it is, lights no button and scrolls nowhere.
void QVSectionsBar::setSelectedSectionIndex(int index) {
    m_selectedSectionIndex = index;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->setState(i == index);
    scrollToButton(index);
}

void QVSectionsBar::selectSection(const std::shared_ptr<QVSection>& section) {
    if (!section)
        return;
    qsizetype index = m_sections.indexOf(section);
    // Runs only when the very object was not found, and stops at the first equal id.
    for (qsizetype i = 0; index < 0 && i < m_sections.size(); ++i)
        if (m_sections.at(i)->sectionId() == section->sectionId())
            index = i;
    if (index >= 0)
        setSelectedSectionIndex(int(index));
}

void QVSectionsBar::buttonClicked(QVSectionButton* button) {
    const qsizetype index = m_buttons.indexOf(button);
    if (index < 0 || index >= m_sections.size()) {
        // The click has already toggled the checkable button, so the states are set again from the
        // kept index.
        setSelectedSectionIndex(m_selectedSectionIndex);
        return;
    }
    // This also undoes the toggle when the lit button is clicked: it stays lit, and the delegate
    // is told again. The selection is in place before the delegate runs.
    setSelectedSectionIndex(int(index));
    if (m_delegate)
        m_delegate->sectionsBarDidSelectSection(this, m_sections.at(index));
}
