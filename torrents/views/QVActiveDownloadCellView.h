#pragma once
// One row of the active downloads list: the file's icon and name, a bar while the
// download runs, and buttons to stop it, show its file in the folder and play it. The
// text line under the name shows the progress text, or what the button under the
// pointer does. The row follows its record's update notifications and changes its look
// (running or finished) with a 0.2 s animation.
// Main thread; an update notification posted on another thread is carried out on the
// main thread while the poster waits.

#include "platform/foundation/NotificationCenter.h"
#include "torrents/views/QVActiveDownloadsActions.h"
#include "torrents/views/QVDownloadsViewsRules.h"

#include <QWidget>

#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QParallelAnimationGroup;
class QProgressBar;
class QToolButton;
class QVActiveDownload;
class QVElidedLabel;

class QVActiveDownloadCellView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* CellIdentifier = "active-download";

    explicit QVActiveDownloadCellView(QVActiveDownloadsActions actions, QWidget* parent = nullptr);
    ~QVActiveDownloadCellView() override;

    const std::shared_ptr<QVActiveDownload>& download() const { return m_download; }
    // Resets the row for `record`, without animation.
    void setDownload(std::shared_ptr<QVActiveDownload> record);
    bool drawsBottomSeparator() const { return m_drawsBottomSeparator; }
    void setDrawsBottomSeparator(bool draws);
    // The look's animation time in ms (0: at once).
    void setAnimationDuration(int milliseconds) { m_animationDuration = milliseconds; }

    void updateViewAnimated(bool animated = true);
    const QVDownloadsViewsRules::ActiveLook& look() const { return m_look; }
    // The text line for the pointer at `position` (row coordinates); shown at once.
    void pointerMovedTo(QPointF position);

    void stopClicked();
    void revealClicked();
    void playClicked();

    QVElidedLabel* textField() const { return m_textField; }
    QVElidedLabel* subtitleTextField() const { return m_subtitleTextField; }
    QLabel* imageView() const { return m_imageView; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QToolButton* stopButton() const { return m_stopButton; }
    QToolButton* revealButton() const { return m_revealButton; }
    QToolButton* playButton() const { return m_playButton; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVDownloadsViewsRules::RecordState recordState() const;
    void applyLook(bool animated);
    void placeParts(bool animated);
    void moveTo(QWidget* view, const QRectF& target, bool animated);
    void fadeTo(QGraphicsOpacityEffect* effect, double opacity, bool animated);
    void setBar();
    void setIcon();
    QString progressText() const;
    void downloadUpdated(const platform::Notification& notification);

    QVActiveDownloadsActions m_actions;
    std::shared_ptr<QVActiveDownload> m_download;
    bool m_drawsBottomSeparator = false;
    int m_animationDuration = 200;
    QVDownloadsViewsRules::ActiveLook m_look;
    std::optional<QPointF> m_pointer;
    platform::ScopedObserver m_updateObserver;
    QParallelAnimationGroup* m_animations = nullptr;

    QLabel* m_imageView;
    QVElidedLabel* m_textField;
    QVElidedLabel* m_subtitleTextField;
    QProgressBar* m_progressIndicator;
    QToolButton* m_stopButton;
    QToolButton* m_revealButton;
    QToolButton* m_playButton;
    QGraphicsOpacityEffect* m_stopOpacity;
    QGraphicsOpacityEffect* m_playOpacity;
    QGraphicsOpacityEffect* m_barOpacity;
};
