#pragma once
// Plain text broken into the lines that fit a width and a height, the last one elided.
// Texts come from file names and servers and may be huge, so only the start that could
// ever show is laid out. Main thread (fonts).

#include <QFont>
#include <QList>
#include <QString>

struct QVCellText {
    QList<QString> lines;
    qreal lineHeight = 0;
    [[nodiscard]] qreal height() const { return lines.size() * lineHeight; }

    [[nodiscard]] static QVCellText layout(const QString& text, const QFont& font, qreal width, qreal maxHeight);
};
