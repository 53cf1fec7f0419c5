#pragma once
// The subscription list's full row: the poster at the left in a thin border, the title and
// the next-episode line beside it, the subscribe button at the right and a separator along
// the bottom. The filling (record, behind count, poster) is the plain cell's; this class
// only places and paints. QVTitleInfoCell::make() makes every row of the list as one.
// Main thread only.

#include "accounts/QVTitleInfoCell.h"

#include <QRect>

// Where a row's parts go, for a row of `rowSize` and a button of `buttonSize`: the poster
// at the left, vertically centred; the button at the right, vertically centred; the title
// and next-episode lines stacked around the middle between the two (never negative width).
struct QVTitleInfoRowFrames {
    QRect poster;
    QRect title;
    QRect nextEpisode;
    QRect button;
    QLine separator;
};
[[nodiscard]] QVTitleInfoRowFrames titleInfoRowFrames(QSize rowSize, QSize buttonSize, int lineHeight);

class QVTitleInfoTableCellView : public QVPlainTitleInfoCell {
    Q_OBJECT
public:
    static constexpr int Margin = 12;

    explicit QVTitleInfoTableCellView(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {480, RowHeight}; }
    // Fills the row; a title or next-episode line wider than its place is elided with "…"
    // (the whole text is its tool tip).
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) override;

protected:
    void showNextEpisodeLine() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void elideTitle();
};
