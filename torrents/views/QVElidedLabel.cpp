/*
 * Draws one elided line of text, keeping the given text and a cleaned copy apart.
 */
#include "torrents/views/QVElidedLabel.h"

#include <QPainter>

QVElidedLabel::QVElidedLabel(QWidget* parent) : QWidget(parent) {
    // Clicks and hovering go through to the widget beneath, so a label does not block its row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    // Each break or tab is replaced by one space, so "\r\n" shows as two; m_text stays as given
    // for text() and the comparison above.
    m_line = text;
    for (QChar& c : m_line) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\t')
            c = u' ';
    }
    update();
}

QString QVElidedLabel::shownText() const { return fontMetrics().elidedText(m_line, Qt::ElideRight, width()); }

void QVElidedLabel::setTextColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

// The fixed width keeps a long name from widening the layout.
QSize QVElidedLabel::sizeHint() const { return {120, fontMetrics().height()}; }

void QVElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
