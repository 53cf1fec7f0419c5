#pragma once
// An item's cell: its picture and its titles (plain text), with the new-count badge,
// the saved-position label and the list titles that can be turned off. The picture
// is the item's background colour until the browsing views load images. Main thread
// only.

#include <QWidget>

#include <memory>

class QLabel;
class QVItem;

class QVItemView : public QWidget {
public:
    explicit QVItemView(QWidget* parent = nullptr);

    std::shared_ptr<QVItem> item() const { return m_item; }
    void setItem(const std::shared_ptr<QVItem>& item);
    QLabel* imageView() const { return m_imageView; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subtitleLabel() const { return m_subtitleLabel; }

    void setDisableCountLabel(bool disable) { m_disableCountLabel = disable; }
    void setDisablePositionLabel(bool disable) { m_disablePositionLabel = disable; }
    void setDisableListTitles(bool disable);

private:
    std::shared_ptr<QVItem> m_item;
    QLabel* m_imageView = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    bool m_disableCountLabel = false;
    bool m_disablePositionLabel = false;
    bool m_disableListTitles = false;
};
