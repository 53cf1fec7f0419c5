/*
 * Keeps each header text twice, as plain text and as HTML, and paints from the HTML alone. A plain
 * setter builds the HTML and overwrites what was there, while an attributed setter leaves the
 * plain text untouched, so the last call decides what shows. The subtitle's place depends on the
 * measured width of the title.
 */
#include "browse/QVCollectionHeaderView.h"

#include "browse/QVGridGeometry.h"

#include <QApplication>
#include <QPainter>
#include <QTextDocument>

#include <cmath>

namespace {

// No text stays no text, while an empty one still gives a span. The text is cut before escaping,
// so that no entity is split, and is filled in last, so that a "%1" typed in it is not taken for a
// placeholder.
std::optional<QString> styled(const std::optional<QString>& text, int points, int whiteLevel) {
    if (!text)
        return std::nullopt;
    return QStringLiteral("<span style=\"font-size:%1pt; color:rgb(%2,%2,%2)\">%3</span>")
        .arg(points)
        .arg(whiteLevel)
        .arg(text->left(4096).toHtmlEscaped());
}

// With a null parent the caller must delete the document.
QTextDocument* document(const QString& html, QObject* parent) {
    auto* doc = new QTextDocument(parent);
    doc->setDefaultFont(QApplication::font());
    doc->setDocumentMargin(0);
    doc->setHtml(html);
    return doc;
}

} // namespace

QVCollectionHeaderView::QVCollectionHeaderView(QWidget* parent) : QWidget(parent) {}

std::optional<QString> QVCollectionHeaderView::attributedTitleStringWithString(const std::optional<QString>& text) {
    return styled(text, 15, 67);
}

std::optional<QString> QVCollectionHeaderView::attributedSubtitleStringWithString(const std::optional<QString>& text) {
    return styled(text, 12, 129);
}

// Passing nothing clears the attributed title too, so a caller with its own HTML must set it after
// this call.
void QVCollectionHeaderView::setTitle(const std::optional<QString>& title) {
    m_title = title;
    setAttributedTitle(attributedTitleStringWithString(title));
}

void QVCollectionHeaderView::setSubtitle(const std::optional<QString>& subtitle) {
    m_subtitle = subtitle;
    setAttributedSubtitle(attributedSubtitleStringWithString(subtitle));
}

void QVCollectionHeaderView::setRightTitle(const std::optional<QString>& title) {
    m_rightTitle = title;
    setRightAttributedTitle(attributedTitleStringWithString(title));
}

void QVCollectionHeaderView::setAttributedTitle(const std::optional<QString>& title) {
    m_attributedTitle = title;
    update();
}

void QVCollectionHeaderView::setAttributedSubtitle(const std::optional<QString>& subtitle) {
    m_attributedSubtitle = subtitle;
    update();
}

void QVCollectionHeaderView::setRightAttributedTitle(const std::optional<QString>& title) {
    m_rightAttributedTitle = title;
    update();
}

qreal QVCollectionHeaderView::subtitleX() const {
    qreal titleWidth = 0;
    if (m_attributedTitle) {
        QTextDocument doc;
        doc.setDocumentMargin(0);
        doc.setHtml(*m_attributedTitle);
        titleWidth = doc.idealWidth();
    }
    return QVGridGeometry::headerSubtitleX(titleWidth);
}

void QVCollectionHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    painter.fillRect(bounds, QColor::fromRgbF(244 / 255.0, 244 / 255.0, 244 / 255.0, 0.6));
    qreal titleWidth = 0;
    // Returns the drawn text's width, which is why the title is painted before the subtitle. The
    // offset is rounded to a whole pixel: a text 19 high in a band of 30 starts at 6, not 5.5.
    auto drawCentred = [&](const QString& html, qreal x) {
        QTextDocument* doc = document(html, nullptr);
        const QSizeF size = doc->size();
        painter.save();
        painter.translate(x, std::round((bounds.height() - size.height()) * 0.5));
        doc->drawContents(&painter);
        painter.restore();
        const qreal width = doc->idealWidth();
        delete doc;
        return width;
    };
    if (m_attributedTitle)
        titleWidth = drawCentred(*m_attributedTitle, 10);
    if (m_attributedSubtitle)
        drawCentred(*m_attributedSubtitle, QVGridGeometry::headerSubtitleX(titleWidth));
    painter.setPen(QColor::fromRgbF(190 / 255.0, 190 / 255.0, 190 / 255.0));
    // The half pixels centre each line within the first and last pixel rows: 0.5 and 29.5 for a
    // height of 30.
    painter.drawLine(QPointF(0, 0.5), QPointF(bounds.right(), 0.5));
    painter.drawLine(QPointF(0, bounds.bottom() - 0.5), QPointF(bounds.right(), bounds.bottom() - 0.5));
}
