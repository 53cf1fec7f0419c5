#pragma once
// The navigation back button: a chevron followed by the previous page's title (plain
// text, elided at the tail), in its text colour or grey 49/255. Main thread only.

#include "widgets/QVTrackingButton.h"

#include <QColor>

#include <optional>

class QVBackButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVBackButton(QWidget* parent = nullptr);

    // The grey drawn when no text colour is set.
    static QColor defaultColor() { return QColor::fromRgbF(49 / 255.0f, 49 / 255.0f, 49 / 255.0f, 1); }
    std::optional<QColor> textColor() const { return m_textColor; }
    void setTextColor(const std::optional<QColor>& color);
    QColor drawColor() const { return m_textColor.value_or(defaultColor()); }
    // The chevron's room and the whole title at the button's font.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_textColor;
};
