#pragma once
// One followed title: its poster and name, and under them two check boxes, "Subscribed"
// and automatic downloads of its new episodes. It is as wide as the subscription list
// (QVAccountsRules::PopoverPageWidth) from the start, in whatever popover it is shown. The
// subscribed box follows the web API client's change notifications (disabled from
// will-change to did-change, keeping the keyboard it had); late answers for an earlier
// title are dropped, so quick switches never show another title's state or poster. After
// a failed automatic-downloads change the box shows the downloader's answer again. Main
// thread only.

#include "catalogue/QVTitleInfo.h"
#include "platform/foundation/NotificationCenter.h"

#include <QWidget>

#include <memory>
#include <vector>

class KDImageStoreRequest;
class QCheckBox;
class QLabel;

class QVSubscriptionSettingsViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize PosterSize{92, 136};

    explicit QVSubscriptionSettingsViewController(QWidget* parent = nullptr);
    ~QVSubscriptionSettingsViewController() override;

    const std::shared_ptr<QVTitleInfo>& titleInfo() const { return m_titleInfo; }
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo);
    bool isSubscribed() const { return m_subscribed; }
    void setSubscribed(bool subscribed);
    bool automaticDownloadsEnabled() const { return m_automaticDownloadsEnabled; }
    void setAutomaticDownloadsEnabled(bool enabled);

    QLabel* imageView() const { return m_image; }
    QLabel* titleLabel() const { return m_title; }
    QCheckBox* subscribedButton() const { return m_subscribedButton; }
    QCheckBox* automaticDownloadsButton() const { return m_automaticButton; }
    // The record whose poster the image view shows; null while grey.
    const std::shared_ptr<QVTitleInfo>& posterTitle() const { return m_posterTitle; }

    QSize sizeHint() const override;

private:
    void subscribedClicked();
    void automaticDownloadsClicked();
    void askAutomaticDownloads();
    void requestPoster();
    void cancelPoster();
    bool isShownTitle(const QVariantMap& userInfo) const;
    void disableSubscribedWhileChanging();
    void enableSubscribedAfterChange();

    std::shared_ptr<QVTitleInfo> m_titleInfo;
    std::shared_ptr<QVTitleInfo> m_posterTitle;
    bool m_subscribed = false;
    bool m_automaticDownloadsEnabled = false;
    // Counts a person's presses of each box: an answer to a question asked before the last
    // press describes the state that press changed, and is dropped.
    quint64 m_subscribedPresses = 0;
    quint64 m_automaticPresses = 0;
    // The subscribed box had the keyboard when it was disabled; the page holds it meanwhile.
    bool m_keyboardWaitsForSubscribed = false;
    QLabel* m_image = nullptr;
    QLabel* m_title = nullptr;
    QCheckBox* m_subscribedButton = nullptr;
    QCheckBox* m_automaticButton = nullptr;
    std::shared_ptr<KDImageStoreRequest> m_imageRequest;
    std::vector<platform::ScopedObserver> m_observers;
};
