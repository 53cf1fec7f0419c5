#pragma once
// A borderless text button with rounded corners that shows a menu-style highlight (the
// palette's Highlight) while the pointer is over it. Its title is plain text, elided when
// too long. Main thread only.

#include "widgets/QVTrackingButton.h"

class QVHoverButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVHoverButton(QWidget* parent = nullptr);

    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Alignment m_alignment = Qt::AlignHCenter;
};
