#include "accounts/QVSubscriptionSettingsViewController.h"

#include "accounts/QVAccountsRules.h"
#include "accounts/QVAccountsServices.h"
#include "accounts/QVAccountsUI.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVSubscriptionStore.h"
#include "core/kd/KDImageStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "torrents/QVAutomaticDownloader.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include <utility>

QVSubscriptionSettingsViewController::QVSubscriptionSettingsViewController(QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(tr("Settings"));
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("poster"));
    m_image->setFixedSize(PosterSize);
    m_image->setScaledContents(true);
    m_image->setStyleSheet(QStringLiteral("background: #808080; border: 1px solid #b3b3b3;"));
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_title->setFont(bold);
    // Beside the poster the title may wrap over its height, but no further.
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_subscribedButton = new QCheckBox(tr("Subscribed"), this);
    m_automaticButton = new QCheckBox(tr("Download new episodes automatically"), this);
    // A popover paints fields in its own background colour, so that its lists blend in,
    // and the navigation inside it has a transparent window colour, from which the style
    // darkens a box's border: there the box vanished (an unticked one read as plain text).
    // The boxes keep the application's colours for both, as in the preferences.
    for (QCheckBox* box : {m_subscribedButton, m_automaticButton}) {
        QPalette colours = box->palette();
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window})
            colours.setColor(role, QApplication::palette().color(role));
        box->setPalette(colours);
    }
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setVerticalSpacing(8);
    layout->addWidget(m_image, 0, 0, Qt::AlignTop);
    layout->addWidget(m_title, 0, 1);
    layout->addWidget(m_subscribedButton, 1, 0, 1, 2);
    layout->addWidget(m_automaticButton, 2, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    setTabOrder(m_subscribedButton, m_automaticButton);
    // Sized before it is shown: a popover, and a navigation controller inside one, take the
    // size a page has when it comes; an unsized widget has Qt's default 640 × 480.
    resize(sizeHint());
    connect(m_subscribedButton, &QCheckBox::clicked, this, &QVSubscriptionSettingsViewController::subscribedClicked);
    connect(m_automaticButton, &QCheckBox::clicked, this,
            &QVSubscriptionSettingsViewController::automaticDownloadsClicked);
    m_observers.emplace_back(QString(QVAPIWillChangeSubscriptionNotification), nullptr,
                             [this](const platform::Notification& n) {
                                 if (isShownTitle(n.userInfo))
                                     disableSubscribedWhileChanging();
                             });
    m_observers.emplace_back(QString(QVAPIDidChangeSubscriptionNotification), nullptr,
                             [this](const platform::Notification& n) {
                                 if (!isShownTitle(n.userInfo))
                                     return;
                                 setSubscribed(n.userInfo.value(QString(QVAPISubscribedKey)).toBool());
                                 enableSubscribedAfterChange();
                             });
}

QSize QVSubscriptionSettingsViewController::sizeHint() const {
    return {QVAccountsRules::PopoverPageWidth, layout()->totalSizeHint().height()};
}

QVSubscriptionSettingsViewController::~QVSubscriptionSettingsViewController() {
    cancelPoster();
}

void QVSubscriptionSettingsViewController::setSubscribed(bool subscribed) {
    m_subscribed = subscribed;
    m_subscribedButton->setChecked(subscribed);
}

void QVSubscriptionSettingsViewController::setAutomaticDownloadsEnabled(bool enabled) {
    m_automaticDownloadsEnabled = enabled;
    m_automaticButton->setChecked(enabled);
}

// Qt moves the keyboard off a box it disables, on to the next one: a second Space, meant
// to undo the change, then switched on automatic downloads. The page holds the keyboard
// itself while the service confirms (keys meanwhile change nothing) and gives it back.
void QVSubscriptionSettingsViewController::disableSubscribedWhileChanging() {
    if (m_subscribedButton->hasFocus()) {
        m_keyboardWaitsForSubscribed = true;
        setFocus(Qt::OtherFocusReason);
    }
    m_subscribedButton->setEnabled(false);
}

void QVSubscriptionSettingsViewController::enableSubscribedAfterChange() {
    m_subscribedButton->setEnabled(true);
    // Unless the person has moved on meanwhile (Tab, a click).
    if (std::exchange(m_keyboardWaitsForSubscribed, false) && hasFocus())
        m_subscribedButton->setFocus(Qt::OtherFocusReason);
}

bool QVSubscriptionSettingsViewController::isShownTitle(const QVariantMap& userInfo) const {
    return QVAccountsRules::isSubscriptionNotificationAbout(userInfo, m_titleInfo);
}

// Each answer is applied only while the same record is shown.
void QVSubscriptionSettingsViewController::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    m_titleInfo = titleInfo;
    m_title->setText(titleInfo ? titleInfo->title() : QString());
    requestPoster();
    if (!titleInfo)
        return;
    QPointer<QVSubscriptionSettingsViewController> self = this;
    if (const auto store = QVAccountsServices::currentStore()) {
        titleInfo->subscribedWithCompletion(*store, [self, titleInfo, presses = m_subscribedPresses](bool subscribed) {
            if (self && self->m_titleInfo == titleInfo && self->m_subscribedPresses == presses)
                self->setSubscribed(subscribed);
        });
    }
    askAutomaticDownloads();
}

void QVSubscriptionSettingsViewController::askAutomaticDownloads() {
    const auto downloader = QVAccountsServices::currentDownloader();
    if (!downloader || !m_titleInfo)
        return;
    QPointer<QVSubscriptionSettingsViewController> self = this;
    const auto asked = m_titleInfo;
    const quint64 presses = m_automaticPresses;
    // The downloader answers on its own queue.
    downloader->isEnabledForTitleInfo(asked, [self, asked, presses](const auto&, bool enabled) {
        platform::dispatchAsyncMain([self, asked, presses, enabled] {
            if (self && self->m_titleInfo == asked && self->m_automaticPresses == presses)
                self->setAutomaticDownloadsEnabled(enabled);
        });
    });
}

void QVSubscriptionSettingsViewController::cancelPoster() {
    if (m_imageRequest)
        m_imageRequest->cancel();
    m_imageRequest.reset();
}

void QVSubscriptionSettingsViewController::requestPoster() {
    cancelPoster();
    m_image->clear();
    m_posterTitle.reset();
    if (!m_titleInfo || m_titleInfo->posterImageURL().isEmpty())
        return;
    QPointer<QVSubscriptionSettingsViewController> self = this;
    const auto asked = m_titleInfo;
    const qreal scale = std::max<qreal>(1, devicePixelRatioF());
    m_imageRequest = QVAccountsServices::currentImages()->requestImageWithURL(
        asked->posterImageURL(), QSizeF(PosterSize) * scale, [self, asked](const QImage& image, const QUrl&, const auto&) {
            if (!self || self->m_titleInfo != asked || image.isNull())
                return;
            self->m_posterTitle = asked;
            self->m_image->setPixmap(QPixmap::fromImage(image));
        });
}

// The box then follows the change notifications, not this call's answer.
void QVSubscriptionSettingsViewController::subscribedClicked() {
    ++m_subscribedPresses;
    if (!m_titleInfo)
        return;
    QPointer<QVSubscriptionSettingsViewController> self = this;
    const auto asked = m_titleInfo;
    QVAccountsServices::currentAPI()->setSubscriptionWithTitle(
        asked, m_subscribedButton->isChecked(), [self, asked](const auto&, const auto& error) {
            QVAccountsAlerts::showUnlessCancelled(error, self);
            // A change refused before it was sent posts nothing: show the stored state again.
            const auto store = QVAccountsServices::currentStore();
            if (!error || !self || self->m_titleInfo != asked || !store)
                return;
            asked->subscribedWithCompletion(*store, [self, asked, presses = self->m_subscribedPresses](bool subscribed) {
                if (self && self->m_titleInfo == asked && self->m_subscribedPresses == presses)
                    self->setSubscribed(subscribed);
            });
        });
}

void QVSubscriptionSettingsViewController::automaticDownloadsClicked() {
    ++m_automaticPresses;
    const auto downloader = QVAccountsServices::currentDownloader();
    if (!m_titleInfo || !downloader)
        return;
    QPointer<QVSubscriptionSettingsViewController> self = this;
    const auto asked = m_titleInfo;
    downloader->setEnabled(m_automaticButton->isChecked(), asked,
                           [self, asked](const auto&, bool enabled, const auto& error) {
                               platform::dispatchAsyncMain([self, asked, enabled, error] {
                                   QVAccountsAlerts::showUnlessCancelled(error, self);
                                   if (!self || self->m_titleInfo != asked)
                                       return;
                                   if (error)
                                       self->askAutomaticDownloads();
                                   else
                                       self->setAutomaticDownloadsEnabled(enabled);
                               });
                           });
}
