/*
 * Gives the round button its tool tip, accessible name and black arrow image, drawn for the pixel
 * ratio at construction.
 */
#include "app/QVActiveDownloadsButton.h"

#include "app/widgets/QVImages.h"

QVActiveDownloadsButton::QVActiveDownloadsButton(QWidget* parent)
    : QVCircularButton(parent) {
    setToolTip(tr("Show Downloads"));
    setAccessibleName(tr("Show Downloads"));
    setImage(QVImages::image(QVIcon::DownloadsArrowCircle, Qt::black, devicePixelRatioF()));
}
