/*
 * Computes a full row's geometry in one function, which resizeEvent() applies to the child widgets
 * and paintEvent() uses again for the separator and the poster's border, so the two agree. Both
 * texts are cut to their labels' widths, so they are cut anew whenever a width or a text changes:
 * after a resize, after a new record, and when the base class passes on a late behind count
 * through showNextEpisodeLine().
 */
#include "accounts/QVTitleInfoTableCellView.h"

#include "accounts/QVSubscribeButton.h"

#include <QLabel>
#include <QPainter>

// For a 480 × 82 row, a 100 × 24 button and a line height of 18, the poster is at (12, 3), the
// button at (368, 29), and the texts start at x 72, 286 wide, at y 22 and 42.
QVTitleInfoRowFrames titleInfoRowFrames(QSize rowSize, QSize buttonSize, int lineHeight) {
    constexpr int margin = QVTitleInfoTableCellView::Margin;
    constexpr int gap = 10;
    QVTitleInfoRowFrames frames;
    const QSize poster = QVPlainTitleInfoCell::PosterSize;
    const int middle = rowSize.height() / 2;
    frames.poster = QRect(QPoint(margin, (rowSize.height() - poster.height()) / 2), poster);
    // In a narrow row the button stops 12 pixels after the poster, at x 74, instead of sliding
    // over it. The text width would then be 74 − 10 − 72 = −8 and is raised to 0.
    frames.button = QRect(QPoint(std::max(frames.poster.right() + 1 + margin, rowSize.width() - margin - buttonSize.width()),
                                 (rowSize.height() - buttonSize.height()) / 2),
                          buttonSize);
    const int textLeft = frames.poster.right() + 1 + gap;
    const int textWidth = std::max(0, frames.button.left() - gap - textLeft);
    frames.title = QRect(textLeft, middle - lineHeight - 1, textWidth, lineHeight);
    frames.nextEpisode = QRect(textLeft, middle + 1, textWidth, lineHeight);
    frames.separator = QLine(margin, rowSize.height() - 1, rowSize.width() - margin, rowSize.height() - 1);
    return frames;
}

QVTitleInfoTableCellView::QVTitleInfoTableCellView(QWidget* parent)
    : QVPlainTitleInfoCell(parent, Layout::ByOwner) {
    setMinimumHeight(RowHeight);
    QFont buttonFont = font();
    buttonFont.setPointSizeF(11);
    subscribeButton()->setTextFont(buttonFont);
    subscribeButton()->setForegroundColor(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 0.95f));
    subscribeButton()->setBackgroundColor(QColor::fromRgbF(0.33f, 0.33f, 0.33f, 0.95f));
}

void QVTitleInfoTableCellView::resizeEvent(QResizeEvent* event) {
    QVPlainTitleInfoCell::resizeEvent(event);
    // From the fonts, not the labels' size hints: a very long title must not be measured.
    const int lineHeight = std::max(titleLabel()->fontMetrics().height(), nextEpisodeLabel()->fontMetrics().height()) + 2;
    const auto frames = titleInfoRowFrames(size(), subscribeButton()->size(), lineHeight);
    posterView()->setGeometry(frames.poster);
    titleLabel()->setGeometry(frames.title);
    nextEpisodeLabel()->setGeometry(frames.nextEpisode);
    subscribeButton()->setGeometry(frames.button);
    // Only now do the labels have their new widths, which both calls cut the text to.
    elideTitle();
    showNextEpisodeLine();
}

void QVTitleInfoTableCellView::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    QVPlainTitleInfoCell::setTitleInfo(titleInfo);
    // The base class has just put the whole title into the label; the tool tip takes it before
    // elideTitle() shortens it.
    titleLabel()->setToolTip(titleLabel()->text());
    elideTitle();
}

void QVTitleInfoTableCellView::elideTitle() {
    // Starts from the record, not from the label, whose text may already be cut: a row that grows
    // wider gets its full title back.
    const QString title = titleInfo() ? titleInfo()->title() : QString();
    titleLabel()->setText(titleLabel()->fontMetrics().elidedText(title, Qt::ElideRight, titleLabel()->width()));
}

// The line changes when the behind count arrives, after the row was filled.
void QVTitleInfoTableCellView::showNextEpisodeLine() {
    QLabel* label = nextEpisodeLabel();
    label->setToolTip(nextEpisodeLine());
    label->setText(label->fontMetrics().elidedText(nextEpisodeLine(), Qt::ElideRight, label->width()));
}

// Child widgets paint over this one, so the border lies just outside the poster: with the poster's
// columns at 12 to 61, the border's sides are at 11 and 62.
void QVTitleInfoTableCellView::paintEvent(QPaintEvent* event) {
    QVPlainTitleInfoCell::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    // The line height only affects the two text frames, which are not used here, so 0 will do.
    const auto frames = titleInfoRowFrames(size(), subscribeButton()->size(), 0);
    painter.drawLine(frames.separator);
    // A one-pixel border around the poster (and around its grey placeholder).
    painter.drawRect(frames.poster.adjusted(-1, -1, 0, 0));
}
