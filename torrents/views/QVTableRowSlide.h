#pragma once
// Rows that slide in: a new row's height grows from 0 to the row height. Main thread.

#include <QModelIndex>

class QTableView;

namespace QVTableRowSlide {

// Grows the row at `index` from 0 to `height` over `duration` ms (at once for 0). The
// row is followed while rows move around it; it stops when the row goes.
void slideIn(QTableView* table, const QModelIndex& index, int height, int duration);

} // namespace QVTableRowSlide
