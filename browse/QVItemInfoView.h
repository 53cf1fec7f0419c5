#pragma once
// The item page's information panel: the title's air status as a badge, then its next,
// previous and last watched episodes, one line each. It draws only with a title record
// and both colours. While the record is being asked for it keeps room for four lines;
// once the request has ended without one it takes no room. The last watched episode is read from the database when the record
// is set and again whenever an episode of that title is marked played or unplayed.
// Main thread only; the database answers there.

#include "platform/foundation/NotificationCenter.h"

#include <QColor>
#include <QWidget>

#include <memory>
#include <vector>

class QVDatabase;
class QVTitleInfo;
class QVTitleInfoEpisode;

class QVItemInfoView : public QWidget {
    Q_OBJECT
public:
    // Over the shared database when `database` is null.
    explicit QVItemInfoView(QWidget* parent = nullptr, std::shared_ptr<QVDatabase> database = nullptr);
    ~QVItemInfoView() override;

    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    const std::shared_ptr<QVTitleInfo>& titleInfo() const { return m_titleInfo; }
    // Also reads the last watched episode again.
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo);

    const std::shared_ptr<QVTitleInfoEpisode>& lastPlayedEpisode() const { return m_lastPlayedEpisode; }
    qint64 numberOfEpisodesBehind() const { return m_numberOfEpisodesBehind; }
    void updateLastPlayed();

    // Whether the record is still being asked for (true until told otherwise).
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);

    // As tall as its lines wrapped at the width; without a record, four unwrapped lines while
    // loading and nothing after.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect drawLabel(QPainter& painter, const QString& text, QPoint point, bool inverse) const;
    // Where drawLabel would draw, at a width of the panel.
    QRect labelRect(const QString& text, QPoint point, bool inverse, int width) const;

    std::shared_ptr<QVDatabase> m_database;
    QColor m_textColor;
    QColor m_backgroundColor;
    std::shared_ptr<QVTitleInfo> m_titleInfo;
    std::shared_ptr<QVTitleInfoEpisode> m_lastPlayedEpisode;
    qint64 m_numberOfEpisodesBehind = 0;
    bool m_loading = true;
    quint64 m_lookUp = 0; // answers of earlier look-ups are dropped
    std::vector<platform::ScopedObserver> m_observers;
};
