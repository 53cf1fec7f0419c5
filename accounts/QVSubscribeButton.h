#pragma once
// The follow control of a series: the follower count on the left and, in a filled shape
// with an arrow notch, "Subscribe" or "Subscribed" on the right; a spinner replaces the
// word while a change is on its way, and a small gear (shown on hover when followed)
// opens the title's subscription settings (its host connects settingsButton()). Nothing
// is drawn and clicks are ignored until the database says whether the title is followed.
// It follows the web API client's subscription and user notifications. Main thread only.

#include "catalogue/QVTitleInfo.h"
#include "platform/foundation/NotificationCenter.h"

#include "widgets/QVTrackingButton.h"

#include <QColor>
#include <QFont>

#include <memory>
#include <optional>
#include <vector>

class LNProgressIndicator;
class QToolButton;

// A shared button: it takes focus and answers Space and Return.
class QVSubscribeButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVSubscribeButton(QWidget* parent = nullptr);
    ~QVSubscribeButton() override;

    const std::shared_ptr<QVTitleInfo>& titleInfo() const { return m_titleInfo; }
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo);
    std::optional<bool> subscribed() const { return m_subscribed; }
    bool isSubscribed() const { return m_subscribed.value_or(false); }
    void setSubscribed(std::optional<bool> subscribed);
    bool isWorking() const { return m_working; }
    void setWorking(bool working);
    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    void setTextFont(const QFont& font);
    bool keepSettingsButtonVisible() const { return m_keepSettingsButtonVisible; }
    void setKeepSettingsButtonVisible(bool keep);
    QToolButton* settingsButton() const { return m_settingsButton; }
    LNProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    bool isShowingSettingsButton() const { return m_showingSettingsButton; }
    bool isMouseInside() const { return mouseInside(); }
    double rightSplit() const { return m_rightSplit; }
    // Whether the button draws (a record, a known state, both colours).
    bool canDraw() const;

    QSize sizeHint() const override { return {170, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseInsideDidChange() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void clicked();
    void showSettingsButton();
    void hideSettingsButton();
    void askSubscribed();
    void willChangeSubscription(const platform::Notification& notification);
    void didChangeSubscription(const platform::Notification& notification);
    void userDidChange();
    bool isShownTitle(const QVariantMap& userInfo) const;

    std::shared_ptr<QVTitleInfo> m_titleInfo;
    std::optional<bool> m_subscribed;
    bool m_working = false;
    QColor m_foregroundColor = Qt::white;
    QColor m_backgroundColor = QColor(0x2b, 0x7b, 0xe4);
    QFont m_font;
    bool m_keepSettingsButtonVisible = false;
    bool m_mouseDown = false;
    bool m_showingSettingsButton = false;
    double m_rightSplit = 0;
    QToolButton* m_settingsButton = nullptr;
    LNProgressIndicator* m_progressIndicator = nullptr;
    std::vector<platform::ScopedObserver> m_observers;
};
