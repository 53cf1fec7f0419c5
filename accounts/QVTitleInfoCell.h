#pragma once
// One row of the subscription list: a title record with its poster, its next-episode line
// (with how many aired episodes the user is behind) and its subscribe button. The filling
// is the plain cell's below; the list's rows are full rows (QVTitleInfoTableCellView),
// which only place and paint it. A cell is its own widget (view()), owned by the table
// that shows it. Main thread only.

#include "catalogue/QVTitleInfo.h"

#include <QWidget>

#include <memory>

class KDImageStoreRequest;
class QLabel;
class QVSubscribeButton;

class QVTitleInfoCell {
public:
    static constexpr int RowHeight = 82;

    virtual ~QVTitleInfoCell() = default;
    virtual QWidget* view() = 0;
    virtual void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) = 0;
    virtual QVSubscribeButton* subscribeButton() = 0;

    // A full row of the list (QVTitleInfoTableCellView).
    [[nodiscard]] static QVTitleInfoCell* make(QWidget* parent);
};

// The next-episode line: "" without an episode, else "Next: " and its release date (or its
// name when it has no date), then " · N behind" when the user is N > 0 aired episodes behind.
[[nodiscard]] QString titleInfoNextEpisodeLine(const QVTitleInfo::Episode& next, qint64 behind,
                                               const QDateTime& now = QDateTime::currentDateTime());

class QVPlainTitleInfoCell : public QWidget, public QVTitleInfoCell {
    Q_OBJECT
public:
    static constexpr QSize PosterSize{50, 75};

    explicit QVPlainTitleInfoCell(QWidget* parent = nullptr);
    ~QVPlainTitleInfoCell() override;

    QWidget* view() override { return this; }
    // Shows the record; the behind count and the poster follow when they arrive, each only
    // while the row still shows that record (rows are reused while scrolling).
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) override;
    QVSubscribeButton* subscribeButton() override { return m_button; }
    const std::shared_ptr<QVTitleInfo>& titleInfo() const { return m_titleInfo; }
    QLabel* posterView() const { return m_poster; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* nextEpisodeLabel() const { return m_next; }
    // The whole next-episode line, as titleInfoNextEpisodeLine() made it (the label may
    // show it elided).
    const QString& nextEpisodeLine() const { return m_nextLine; }
    // Whether a poster arrived for the record shown.
    bool hasPoster() const { return m_hasPoster; }

protected:
    enum class Layout { Plain, ByOwner };
    // With Layout::ByOwner the children are made but not laid out: a subclass places them.
    QVPlainTitleInfoCell(QWidget* parent, Layout layout);
    // Puts nextEpisodeLine() into its label; a row that gives the line a fixed width elides it.
    virtual void showNextEpisodeLine();

private:
    void makeChildren();
    void layOutPlainly();
    void requestBehindCount(const std::shared_ptr<QVTitleInfo>& titleInfo, const QVTitleInfo::Episode& next);
    void requestPoster(const std::shared_ptr<QVTitleInfo>& titleInfo);
    void setNextEpisodeLine(const QString& line);

    std::shared_ptr<QVTitleInfo> m_titleInfo;
    QLabel* m_poster = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_next = nullptr;
    QString m_nextLine;
    QVSubscribeButton* m_button = nullptr;
    std::shared_ptr<KDImageStoreRequest> m_posterRequest;
    bool m_hasPoster = false;
};
