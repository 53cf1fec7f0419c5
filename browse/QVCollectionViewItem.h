#pragma once
// The grid's cell base: a widget the grid recycles. prepareForReuse() is called when the
// grid takes the cell back, before it hands it out again. Main thread only.

#include <QWidget>

class QVCollectionViewItem : public QWidget {
public:
    explicit QVCollectionViewItem(QWidget* parent = nullptr) : QWidget(parent) {}
    virtual void prepareForReuse() {}
    // The grid's keyboard focus ring, drawn by the cell.
    void setShowsFocusRing(bool shows) {
        if (m_showsFocusRing != shows) {
            m_showsFocusRing = shows;
            update();
        }
    }
    bool showsFocusRing() const { return m_showsFocusRing; }
    // Opens the cell's context menu at a point of the cell (keyboard or mouse).
    virtual void showContextMenu(const QPoint& position) { (void)position; }

private:
    bool m_showsFocusRing = false;
};
