#pragma once
// A row of the tracks popover: the track's title, a marker on the active row and a
// thin line under every row but the last. Main thread only.

#include <QLabel>
#include <QWidget>

class QVTrackCellView : public QWidget {
public:
    explicit QVTrackCellView(QWidget* parent = nullptr);

    QLabel* textField = nullptr;
    QLabel* activeIndicator = nullptr;

    bool drawsSeparator() const { return m_drawsSeparator; }
    void setDrawsSeparator(bool draws) {
        m_drawsSeparator = draws;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_drawsSeparator = false;
};
