/*
 * Computes the image's place from the size alone, then moves it to where the bounds start.
 */
#include "torrents/views/QVActiveDownloadsButtonCell.h"

#include "torrents/views/QVDownloadsViewsGeometry.h"

QRectF QVActiveDownloadsButtonCell::imageRectForBounds(const QRectF& bounds, QSizeF imageSize) const {
    return QVDownloadsViewsGeometry::toolbarImageRect(bounds.size(), imageSize, m_imageTranslation)
        .translated(bounds.topLeft());
}
