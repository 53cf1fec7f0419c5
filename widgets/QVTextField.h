#pragma once
// A label whose plain-text title can be centred vertically or put at the top; the
// drawing is its cell's (QVTextFieldCell). Main thread only.

#include "widgets/QVTextFieldCell.h"

#include <QWidget>

class QVTextField : public QWidget {
    Q_OBJECT
public:
    explicit QVTextField(QWidget* parent = nullptr);

    const QVTextFieldCell& cell() const { return m_cell; }
    int verticalAlignment() const { return m_cell.verticalAlignment(); }
    // Mirrored into the cell; redraws.
    void setVerticalAlignment(int alignment);
    QString stringValue() const { return m_cell.stringValue(); }
    void setStringValue(const QString& string);
    void setAlignment(Qt::Alignment alignment);
    void setTextColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QVTextFieldCell m_cell;
};
