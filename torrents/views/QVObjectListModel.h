#pragma once
// A one-column list model over shared objects, whose rows carry no data of their own:
// each row shows a cell widget that the view puts at its index. Main thread only.

#include <QAbstractListModel>
#include <QList>

#include <memory>

template <typename T>
class QVObjectListModel : public QAbstractListModel {
public:
    using Objects = QList<std::shared_ptr<T>>;

    explicit QVObjectListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    const Objects& objects() const { return m_objects; }
    std::shared_ptr<T> objectAt(int row) const {
        return row >= 0 && row < m_objects.size() ? m_objects[row] : nullptr;
    }
    int rowOf(const std::shared_ptr<T>& object) const { return int(m_objects.indexOf(object)); }

    void reset(Objects objects) {
        beginResetModel();
        m_objects = std::move(objects);
        endResetModel();
    }
    void insert(int row, std::shared_ptr<T> object) {
        beginInsertRows({}, row, row);
        m_objects.insert(row, std::move(object));
        endInsertRows();
    }
    void remove(int row) {
        beginRemoveRows({}, row, row);
        m_objects.removeAt(row);
        endRemoveRows();
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_objects.size()); }
    QVariant data(const QModelIndex&, int = Qt::DisplayRole) const override { return {}; }

private:
    Objects m_objects;
};
