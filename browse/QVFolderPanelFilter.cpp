/*
 * Greys out folders the callback refuses, leaving their rows in place.
 */
#include "browse/QVFolderPanelFilter.h"

#include <QFileSystemModel>

Qt::ItemFlags QVFolderPanelFilter::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // The file model knows only its own indexes, hence mapToSource.
    if (files && index.isValid() && !m_canAdd(files->filePath(mapToSource(index))))
        flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return flags;
}
