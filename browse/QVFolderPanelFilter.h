#pragma once
// The folder panel's proxy: folders that may not be added (a listed one or anything
// inside one) show disabled, so they cannot be chosen. Main thread only.

#include <QSortFilterProxyModel>

#include <functional>

class QVFolderPanelFilter : public QSortFilterProxyModel {
public:
    explicit QVFolderPanelFilter(std::function<bool(const QString& path)> canAdd, QObject* parent = nullptr)
        : QSortFilterProxyModel(parent), m_canAdd(std::move(canAdd)) {}

    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::function<bool(const QString&)> m_canAdd;
};
