#pragma once
// Where the downloads toolbar button draws its image: scaled down proportionally to
// fit, centred, then moved by `imageTranslation` (width and height). Main thread.

#include <QRectF>
#include <QSizeF>

class QVActiveDownloadsButtonCell {
public:
    QSizeF imageTranslation() const { return m_imageTranslation; }
    void setImageTranslation(QSizeF translation) { m_imageTranslation = translation; }
    QRectF imageRectForBounds(const QRectF& bounds, QSizeF imageSize) const;

private:
    QSizeF m_imageTranslation;
};
