#pragma once
// A section's header in the grid: the title (15 points, dark) at the left and the subtitle
// (12 points, grey) after it, on a pale band with a line above and below. Plain titles are
// shown as typed; an attributed title is rich text that the data source styled itself.
// The right title is kept but not drawn. Main thread only.

#include <QWidget>

#include <optional>

class QVCollectionHeaderView : public QWidget {
public:
    explicit QVCollectionHeaderView(QWidget* parent = nullptr);

    std::optional<QString> title() const { return m_title; }
    std::optional<QString> subtitle() const { return m_subtitle; }
    std::optional<QString> rightTitle() const { return m_rightTitle; }
    // Rich text (HTML); the plain setters fill them with the styled, escaped string.
    std::optional<QString> attributedTitle() const { return m_attributedTitle; }
    std::optional<QString> attributedSubtitle() const { return m_attributedSubtitle; }
    std::optional<QString> rightAttributedTitle() const { return m_rightAttributedTitle; }

    void setTitle(const std::optional<QString>& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    void setRightTitle(const std::optional<QString>& title);
    void setAttributedTitle(const std::optional<QString>& title);
    void setAttributedSubtitle(const std::optional<QString>& subtitle);
    void setRightAttributedTitle(const std::optional<QString>& title);

    [[nodiscard]] static std::optional<QString> attributedTitleStringWithString(const std::optional<QString>& text);
    [[nodiscard]] static std::optional<QString> attributedSubtitleStringWithString(const std::optional<QString>& text);
    // Where the subtitle is drawn (after the title, or at 10 without one).
    [[nodiscard]] qreal subtitleX() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_title;
    std::optional<QString> m_subtitle;
    std::optional<QString> m_rightTitle;
    std::optional<QString> m_attributedTitle;
    std::optional<QString> m_attributedSubtitle;
    std::optional<QString> m_rightAttributedTitle;
};
