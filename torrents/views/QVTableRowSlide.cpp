/*
 * Animates a table row's height from nothing to full, one animation for each call.
 */
#include "torrents/views/QVTableRowSlide.h"

#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QTableView>
#include <QVariantAnimation>

namespace QVTableRowSlide {

void slideIn(QTableView* table, const QModelIndex& index, int height, int duration) {
    if (duration <= 0) {
        table->setRowHeight(index.row(), height);
        return;
    }
    // A plain index would go stale when rows are inserted or removed during the animation; the
    // persistent one follows its row.
    const QPersistentModelIndex row(index);
    // Collapsed before the animation starts, so the row does not flash at its full height.
    table->setRowHeight(index.row(), 0);
    auto* animation = new QVariantAnimation(table);
    animation->setStartValue(0);
    animation->setEndValue(height);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, table, [table, row, animation](const QVariant& value) {
        if (!row.isValid()) {
            // Stopping also deletes the animation, because it was started with DeleteWhenStopped.
            animation->stop();
            return;
        }
        table->setRowHeight(row.row(), value.toInt());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace QVTableRowSlide
