#pragma once
// The main window's "Show Downloads" button: a download arrow over a thin bar of the
// running downloads' mean progress, or an arrow in a circle when nothing runs. It
// follows the downloads manager's add, remove and update notifications; each change of
// what shows cross-fades over 0.25 s, a fade in progress being restarted from what
// shows, never stacked. Main thread only.

#include "platform/foundation/NotificationCenter.h"
#include "torrents/views/QVActiveDownloadsButtonCell.h"

#include "widgets/QVTrackingButton.h"

#include <QPixmap>
#include <QVariantAnimation>

#include <memory>

class QProgressBar;
class QVDownloadsManager;

// A shared button: it takes focus and answers Space and Return.
class QVActiveDownloadsButton : public QVTrackingButton {
    Q_OBJECT
public:
    static constexpr int FadeDuration = 250;

    // Over the shared manager.
    explicit QVActiveDownloadsButton(QWidget* parent = nullptr);
    explicit QVActiveDownloadsButton(std::shared_ptr<QVDownloadsManager> manager, QWidget* parent = nullptr);
    ~QVActiveDownloadsButton() override;

    QVActiveDownloadsButtonCell& cell() { return m_cell; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QImage image() const { return m_image; }
    bool showsDownloading() const { return m_downloading; }
    // The fade running now, if any (one at most).
    const QVariantAnimation& fade() const { return m_fade; }

    void updateView() { updateStateAnimated(true); }
    void updateStateAnimated(bool animated);
    QSize sizeHint() const override { return {40, 25}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class FadeOverlay;
    struct Look {
        bool downloading = false;
        bool indeterminate = false;
        int barPixels = -1;
        bool operator==(const Look&) const = default;
    };
    void observe();

    std::shared_ptr<QVDownloadsManager> m_manager;
    QVActiveDownloadsButtonCell m_cell;
    QProgressBar* m_progressIndicator;
    FadeOverlay* m_overlay;
    QImage m_image;
    bool m_downloading = false;
    Look m_look;
    QVariantAnimation m_fade;
    platform::ScopedObserver m_observers[3];
};
