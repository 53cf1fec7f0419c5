// The item page's popovers and sheets: the downloads list, the subscription settings,
// and what a click on the downloads button says when there is nothing to list.
#include "browse/QVItemViewController.h"

#include "accounts/QVSubscribeButton.h"
#include "accounts/QVSubscriptionSettingsViewController.h"
#include "browse/QVItemPageRules.h"
#include "core/QVSettingsManager.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVCloudDownloadsButton.h"
#include "torrents/views/QVDownloadsViewController.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVAlert.h"
#include "widgets/QVPopover.h"

#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

// The button is checkable, so the click has already flipped its state before this runs. Each
// branch therefore sets the state again: on only after the list has opened, off where no list
// appears. An open downloads list is recognised by the type of the popover's content, so a
// settings popover is replaced instead of closed.
void QVItemViewController::downloadsClicked() {
    using QVItemPageRules::DownloadsClick;
    switch (QVItemPageRules::downloadsClick(m_downloads.size(), m_downloadsError)) {
    case DownloadsClick::TogglePopover:
        if (m_popover && qobject_cast<QVDownloadsViewController*>(m_popover->contentViewController())) {
            closePopover();
        } else {
            auto* list = new QVDownloadsViewController;
            list->setDelegate(this);
            list->setDownloads(m_downloads);
            showPopoverWithContentViewController(list, downloadsButton());
            // Must follow the showing: replacing an open popover runs popoverClosed(), which
            // unchecks the button.
            m_downloadsButton->setChecked(true);
        }
        return;
    case DownloadsClick::Search:
        downloadsButton()->setChecked(false);
        if (auto delegate = m_delegate.lock())
            delegate->itemViewerDidRequestDownloadsRefresh(*this);
        return;
    case DownloadsClick::OfferPreferences:
        downloadsButton()->setChecked(false);
        // This case and ShowError dereference m_downloadsError, so downloadsClick() must pick them
        // only when an error is held.
        offerPreferences(*m_downloadsError);
        return;
    case DownloadsClick::ShowError:
        downloadsButton()->setChecked(false);
        ErrorQV::showErrorAlertWithError(*m_downloadsError);
        return;
    }
}

// A sheet on the page's window that leads to the torrent pane of the preferences.
void QVItemViewController::offerPreferences(const platform::Error& error) {
    auto* sheet = new QVAlert(error.localizedDescription(),
                              tr("Would you like open the preferences to add some sites?"), window(),
                              tr("Open Preferences"), tr("Cancel"));
    sheet->setObjectName(QStringLiteral("noTorrentSitesSheet"));
    const QPointer<QVItemViewController> page(this);
    // The sheet's default button counts as the one that opens the preferences; another button
    // leads to nothing. The page is the connection's context, so the handler goes with it.
    connect(sheet, &QMessageBox::buttonClicked, this, [page, open = sheet->defaultButton()](QAbstractButton* button) {
        if (page && button == open)
            platform::NotificationCenter::defaultCenter().post(
                QString(QVSettingsWindowControllerOpenTabNotification), page.data(),
                {{QString(QVSettingsWindowControllerTabKey), QStringLiteral("torrent")}});
    });
    sheet->present();
}

// A second click closes the settings. With the downloads list open the cast fails, and the
// settings take its place.
void QVItemViewController::subscriptionSettingsClicked() {
    if (m_popover && qobject_cast<QVSubscriptionSettingsViewController*>(m_popover->contentViewController())) {
        closePopover();
        return;
    }
    auto* settings = new QVSubscriptionSettingsViewController;
    settings->setTitleInfo(m_titleInfo);
    // After the popover it replaces has closed, which lets the gear hide.
    showPopoverWithContentViewController(settings, subscribeButton()->settingsButton());
    m_subscribeButton->setKeepSettingsButtonVisible(true);
}

// Over the anchor when there is room, below it otherwise.
void QVItemViewController::showPopoverWithContentViewController(QWidget* content, QWidget* fromView) {
    // The page holds one popover at a time, so the old one is closed and the buttons reset before
    // the new one is recorded.
    if (m_popover)
        closePopover();
    auto* popover = new QVPopover(this);
    popover->setObjectName(QStringLiteral("itemPagePopover"));
    popover->setAppearance(QVPopover::Appearance::Light);
    popover->setContentViewController(content);
    // Handles a popover that closes by itself. The comparison ignores a late signal from one
    // already replaced, which would otherwise clear the new popover and reset its button.
    connect(popover, &QVPopover::didClose, this, [this, popover] {
        if (m_popover == popover)
            popoverClosed();
    });
    m_popover = popover;
    popover->showRelativeToRect(fromView->rect(), fromView, QVPopover::MaxYEdge);
}

// Forgets the popover before closing it: didClose then finds m_popover null and does not run
// popoverClosed() a second time. The local pointer is what remains to close it with.
void QVItemViewController::closePopover() {
    QVPopover* popover = m_popover;
    popoverClosed();
    if (popover)
        popover->close();
}

void QVItemViewController::popoverClosed() {
    m_popover = nullptr;
    // The buttons are null until the views are built, and closePopover() can be called before
    // that.
    if (m_downloadsButton)
        m_downloadsButton->setChecked(false);
    if (m_subscribeButton)
        m_subscribeButton->setKeepSettingsButtonVisible(false);
}

// Playing is left to the delegate and is dropped if that has gone; a download goes straight to the
// shared manager.
void QVItemViewController::downloadsViewControllerDidSelectDownload(QVDownloadsViewController*,
                                                                   const std::shared_ptr<QVDownload>& download,
                                                                   const QUrl& url, bool forPlaying) {
    if (forPlaying) {
        if (auto delegate = m_delegate.lock())
            delegate->itemViewerDidSelectURL(*this, url);
        return;
    }
    // The callback captures nothing, so it can still report an error after the page has been
    // destroyed.
    QVDownloadsManager::sharedManager()->addDownload(download, url, [](const auto&, const std::optional<platform::Error>& error) {
        if (error)
            ErrorQV::showErrorAlertWithError(*error);
    });
}
