#pragma once
// One line of plain text, elided at the right to the label's width; line breaks in
// the text show as spaces. Names from torrents and services are never read as markup.
// Main thread only.

#include <QWidget>

class QVElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit QVElidedLabel(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // The text as drawn at the current width.
    QString shownText() const;
    void setTextColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_line;
};
