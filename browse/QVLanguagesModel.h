#pragma once
// The subtitle languages of the preferences window, shown by their display names and
// reordered by an internal drag of the type "quenvo.language" (the row as decimal
// text). A drop lands only between rows and never on the row's own place; a move is
// announced through the callback, which writes the setting. Main thread only.

#include <QAbstractListModel>
#include <QStringList>

#include <functional>

class QVLanguagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr auto MimeType = "quenvo.language";

    explicit QVLanguagesModel(QObject* parent = nullptr);

    void setLanguages(const QStringList& languages);
    const QStringList& languages() const { return m_languages; }
    // Called with the list after a drag moved a row.
    void setMoveHandler(std::function<void(const QStringList&)> handler) { m_onMove = std::move(handler); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    int sourceRow(const QMimeData* data) const;

    QStringList m_languages;
    std::function<void(const QStringList&)> m_onMove;
};
