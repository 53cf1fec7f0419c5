// The main window's popovers: the library list, the active downloads and the account
// pages, one at a time.

#include "app/QVMainWindowController.h"

#include "player/QVAlpha.h"
#include "torrents/views/QVActiveDownloadsButton.h"
#include "torrents/views/QVActiveDownloadsViewController.h"
#include "accounts/QVUserSubscriptionsViewController.h"
#include "widgets/QVUserButton.h"
#include "widgets/WAYWindow.h"

#include <QPushButton>

void QVMainWindowController::showPopoverWithViewController(QWidget* content, QWidget* fromView,
                                                           QVPopover::Edge edge) {
    closePopover();
    auto* popover = new QVPopover(m_window.get());
    popover->setAppearance(QVPopover::Appearance::Light);
    popover->setContentViewController(content);
    connect(popover, &QVPopover::didClose, this, [this, popover] { popoverDidClose(popover); });
    m_popover = popover;
    popover->showRelativeToRect(fromView->rect(), fromView, edge);
    content->setFocus();
}

// The old content goes once the event that replaced it has been handled.
void QVMainWindowController::replacePopoverContent(QWidget* content) {
    QWidget* old = m_popover->contentViewController();
    m_popover->setContentViewController(content);
    if (old && old != content)
        old->deleteLater();
    m_libraryList.clear();
}

void QVMainWindowController::closePopover() {
    if (QVPopover* popover = m_popover.data()) {
        m_popover.clear();
        popover->close();
    }
}

void QVMainWindowController::popoverDidClose(QVPopover* popover) {
    // A popover replaced by the next one reports its close after the new one is shown.
    if (m_popover && m_popover != popover)
        return;
    m_popover.clear();
    m_libraryList.clear();
    m_presentingUserInformation = false;
}

void QVMainWindowController::libraryButtonClicked() {
    if (m_libraryList) {
        closePopover();
        m_libraryList.clear();
        return;
    }
    auto* list = new QVLibraryListViewController;
    list->setListViewDelegate(this);
    list->setLibraries(m_libraries);
    list->setSelectedLibrary(m_library);
    showPopoverWithViewController(list, m_libraryButton, QVPopover::MinYEdge);
    m_libraryList = list;
}

void QVMainWindowController::downloadsButtonClicked() {
    if (m_popover && qobject_cast<QVActiveDownloadsViewController*>(m_popover->contentViewController())) {
        closePopover();
        return;
    }
    if (QVAlpha::alphaValue(m_downloadsButton) <= 0)
        return;
    auto* list = new QVActiveDownloadsViewController;
    showPopoverWithViewController(list, m_downloadsButton, QVPopover::MaxYEdge);
    // The list sizes its popover as its rows come and go.
    list->setPopover(m_popover);
}

void QVMainWindowController::showSignIn() {
    signInButtonClicked();
}

void QVMainWindowController::signInButtonClicked() {
    QWidget* shown = m_popover ? m_popover->contentViewController() : nullptr;
    if (const auto user = m_collaborators.user()) {
        if (qobject_cast<QVUserViewController*>(shown)) {
            closePopover();
            return;
        }
        auto* page = new QVUserViewController;
        page->setUser(user);
        page->setDelegate(this);
        showPopoverWithViewController(page, m_signInButton, QVPopover::MinYEdge);
        m_presentingUserInformation = true;
        return;
    }
    if (qobject_cast<QVSignInViewController*>(shown)) {
        closePopover();
        return;
    }
    auto* page = new QVSignInViewController;
    page->setDelegate(this);
    if (m_popover) {
        replacePopoverContent(page);
    } else {
        showPopoverWithViewController(page, m_signInButton, QVPopover::MinYEdge);
    }
    m_presentingUserInformation = true;
}

void QVMainWindowController::libraryListViewControllerDidSelectLibrary(QVLibraryListViewController&,
                                                                       const QVLibraryPtr& library) {
    closePopover();
    m_libraryList.clear();
    if (const auto delegate = m_viewerDelegate.lock())
        delegate->libraryViewerDidSelectLibrary(*this, library);
}

void QVMainWindowController::signInViewControllerDidClickSignUp(QVSignInViewController&) {
    if (!m_popover)
        return;
    auto* page = new QVSignUpViewController;
    page->setDelegate(this);
    replacePopoverContent(page);
}

void QVMainWindowController::userViewControllerDidSignOut(QVUserViewController&) {
    if (m_collaborators.signOut)
        m_collaborators.signOut();
}

void QVMainWindowController::userViewControllerDidClickSubscriptions(QVUserViewController&) {
    if (!m_popover)
        return;
    auto* subscriptions = new QVUserSubscriptionsViewController;
    auto* navigation = new QVNavigationController;
    navigation->resize(subscriptions->sizeHint());
    navigation->setBackgroundColor(Qt::transparent);
    navigation->setSeparatorColor(QColor::fromRgbF(0.7f, 0.7f, 0.7f, 1));
    navigation->setTextColor(navigation->palette().color(QPalette::PlaceholderText));
    replacePopoverContent(navigation);
    navigation->pushViewController(subscriptions, false);
}
