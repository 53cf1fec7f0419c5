/*
 * Holds an ordered list of language codes and turns a drag of one row into a move within it. The
 * drag carries only the row number; on the drop it is read back, checked against the current list,
 * and applied between Qt's move notifications so that views keep their selection. The move handler
 * runs last, with the finished order.
 */
#include "browse/QVLanguagesModel.h"

#include "browse/QVSettingsRules.h"
#include "widgets/QVLanguageNames.h"

#include <QMimeData>

QVLanguagesModel::QVLanguagesModel(QObject* parent) : QAbstractListModel(parent) {}

void QVLanguagesModel::setLanguages(const QStringList& languages) {
    beginResetModel();
    m_languages = languages;
    endResetModel();
}

int QVLanguagesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_languages.size());
}

QVariant QVLanguagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_languages.size())
        return {};
    if (role == Qt::DisplayRole)
        return QVLanguageNames::displayNameWithLanguage(m_languages.at(index.row()));
    if (role == Qt::UserRole)
        return m_languages.at(index.row());
    return {};
}

Qt::ItemFlags QVLanguagesModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space between rows, the one place that accepts drops.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled; // no drop onto a row
}

QStringList QVLanguagesModel::mimeTypes() const {
    return {QString::fromLatin1(MimeType)};
}

// Carries the first index only, so one row moves per drag. The caller owns the returned data.
QMimeData* QVLanguagesModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(MimeType), QByteArray::number(indexes.first().row()));
    return data;
}

// Gives -1 for a missing format, text that is no number, or a row outside the list: with three
// languages "2" gives 2 and "3" gives -1.
int QVLanguagesModel::sourceRow(const QMimeData* data) const {
    if (!data || !data->hasFormat(QString::fromLatin1(MimeType)))
        return -1;
    bool ok = false;
    const int row = data->data(QString::fromLatin1(MimeType)).toInt(&ok);
    return ok && row >= 0 && row < m_languages.size() ? row : -1;
}

bool QVLanguagesModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                       const QModelIndex& parent) const {
    // Only between rows (a drop on a row comes with row -1 and the row as parent).
    if (action != Qt::MoveAction || parent.isValid() || row < 0)
        return false;
    return QVSettingsRules::canDropLanguage(sourceRow(data), row);
}

bool QVLanguagesModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const int source = sourceRow(data);
    const int destination = QVSettingsRules::languageDropDestination(source, row);
    // Qt wants the gap as numbered before the move, hence row and not destination. It refuses a
    // gap of source or source + 1, so canDropMimeData must have turned those down.
    beginMoveRows({}, source, source, {}, row);
    m_languages = QVSettingsRules::movingLanguage(m_languages, source, destination);
    endMoveRows();
    if (m_onMove)
        m_onMove(m_languages);
    return true;
}
