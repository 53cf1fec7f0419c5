#pragma once
// One row of the subscription list: a title record with its subscribe button. The
// browsing views provide the full title-info cell; until the application installs their
// factory, rows are plain (poster, title, subscribe button) and 82 points high. A cell
// is its own widget (view()), owned by the table that shows it. Main thread only.

#include "catalogue/QVTitleInfo.h"

#include <QWidget>

#include <functional>
#include <memory>

class KDImageStoreRequest;
class QLabel;
class QVSubscribeButton;

class QVTitleInfoCell {
public:
    using Factory = std::function<QVTitleInfoCell*(QWidget* parent)>;

    virtual ~QVTitleInfoCell() = default;
    virtual QWidget* view() = 0;
    virtual void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) = 0;
    virtual QVSubscribeButton* subscribeButton() = 0;

    // The installed factory's cell, or a plain one.
    [[nodiscard]] static QVTitleInfoCell* make(QWidget* parent);
    static void setFactory(Factory factory);
};

class QVPlainTitleInfoCell : public QWidget, public QVTitleInfoCell {
    Q_OBJECT
public:
    static constexpr QSize PosterSize{50, 74};

    explicit QVPlainTitleInfoCell(QWidget* parent = nullptr);
    ~QVPlainTitleInfoCell() override;

    QWidget* view() override { return this; }
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) override;
    QVSubscribeButton* subscribeButton() override { return m_button; }
    QLabel* posterView() const { return m_poster; }
    QLabel* titleLabel() const { return m_title; }
    // Whether a poster arrived for the record shown.
    bool hasPoster() const { return m_hasPoster; }

private:
    QLabel* m_poster = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_next = nullptr;
    QVSubscribeButton* m_button = nullptr;
    std::shared_ptr<KDImageStoreRequest> m_posterRequest;
    bool m_hasPoster = false;
};
