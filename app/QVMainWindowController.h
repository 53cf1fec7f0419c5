#pragma once
// The main window: a title-bar window whose 40-px strip holds the user button (left),
// the downloads and library buttons (right), and below it a navigation controller with
// the pages of the library being browsed. The library controller drives it as its
// library viewer. The strip's buttons open popovers, one at a time: the library list,
// the active downloads and the account pages. Closing the window hides it; its frame
// is kept in the user defaults under "QVMainWindowController".
// Main thread only.

#include "accounts/QVSignInViewController.h"
#include "accounts/QVSignUpViewController.h"
#include "accounts/QVUserViewController.h"
#include "browse/QVLibraryListViewController.h"
#include "libraries/QVLibraryViewer.h"
#include "platform/foundation/NotificationCenter.h"
#include "widgets/QVNavigationController.h"
#include "widgets/QVPopover.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class KDImageStore;
class KDImageStoreRequest;
class QMenuBar;
class QVBoxLayout;
class QPushButton;
class QVActiveDownloadsButton;
class QVUser;
class QVUserButton;
class WAYWindow;

class QVMainWindowController : public QObject,
                               public QVLibraryViewer,
                               public QVLibraryListViewDelegate,
                               public QVSignInViewControllerDelegate,
                               public QVSignUpViewControllerDelegate,
                               public QVUserViewControllerDelegate,
                               public QVNavigationControllerDelegate {
    Q_OBJECT
public:
    static constexpr auto FrameAutosaveName = "QVMainWindowController";
    static constexpr int TitleBarHeight = 40;

    // What the window reads of the world; tests give fakes.
    struct Collaborators {
        std::function<std::shared_ptr<QVUser>()> user;      // the signed-in user, or none
        std::function<void()> signOut;
        std::function<qsizetype()> downloadsCount;           // records in the downloads list
        std::shared_ptr<KDImageStore> imageStore;            // the library button's image
    };
    static Collaborators defaultCollaborators();
    // The narrowest window whose strip keeps its controls apart: the window buttons and
    // the user button (`signInWidth` wide) at the left, the downloads and library buttons
    // at the right.
    [[nodiscard]] static int minimumWidthWithSignInWidth(int signInWidth);
    static constexpr int MinimumHeight = 200;

    explicit QVMainWindowController(Collaborators collaborators = defaultCollaborators());
    ~QVMainWindowController() override;

    WAYWindow* window() const { return m_window.get(); }
    // Brings the window to the front as the key window.
    void showWindow();
    // The application's menu bar, shown above the pages; the window takes it.
    void setMenuBar(QMenuBar* menuBar);

    QVLibraryPtr library() const { return m_library; }
    QList<QVLibraryPtr> libraries() const { return m_libraries; }
    void setLibraries(const QList<QVLibraryPtr>& libraries);

    // QVLibraryViewer
    void setLibrary(const QVLibraryPtr& library) override;
    void setRootGroupController(const std::shared_ptr<QVGroupController>& controller) override;
    void pushGroupController(const std::shared_ptr<QVGroupController>& controller) override;
    void pushItemController(const std::shared_ptr<QVItemController>& controller) override;
    QVGroupViewer* newGroupViewer() override;
    QVItemViewer* newItemViewer() override;
    void showErrorMessageWithTitle(const QString& title, const QString& message) override;
    std::shared_ptr<QVLibraryViewerDelegate> libraryViewerDelegate() const override { return m_viewerDelegate.lock(); }
    void setLibraryViewerDelegate(std::weak_ptr<QVLibraryViewerDelegate> delegate) override {
        m_viewerDelegate = std::move(delegate);
    }

    // The strip and the pages.
    QVUserButton* signInButton() const { return m_signInButton; }
    QPushButton* libraryButton() const { return m_libraryButton; }
    QVActiveDownloadsButton* downloadsButton() const { return m_downloadsButton; }
    QVNavigationController* navigationController() const { return m_navigationController; }
    // The pending request for the library button's image, if any.
    std::shared_ptr<KDImageStoreRequest> libraryImageRequest() const { return m_libraryImageRequest; }

    // Popovers.
    QVPopover* popover() const { return m_popover; }
    QVLibraryListViewController* libraryListViewController() const { return m_libraryList; }
    bool isPresentingUserInformation() const { return m_presentingUserInformation; }
    void showPopoverWithViewController(QWidget* content, QWidget* fromView, QVPopover::Edge edge);
    void closePopover();

    // As a click on the user button.
    void showSignIn();
    void libraryButtonClicked();
    void downloadsButtonClicked();
    void signInButtonClicked();

    // The View menu's Reload: enabled as the top page says (enabled when it does not say).
    bool canReload() const;
    void reload();

    void libraryListViewControllerDidSelectLibrary(QVLibraryListViewController&, const QVLibraryPtr& library) override;
    void signInViewControllerDidSignInUser(QVSignInViewController&, const std::shared_ptr<QVUser>&) override {}
    void signInViewControllerDidClickSignUp(QVSignInViewController&) override;
    void signUpViewControllerDidSignUpWithUser(QVSignUpViewController&, const std::shared_ptr<QVUser>&) override {}
    void userViewControllerDidSignOut(QVUserViewController&) override;
    void userViewControllerDidClickSubscriptions(QVUserViewController&) override;
    void navigationControllerDidPopViewController(QVNavigationController*, QWidget* page) override;

private:
    void setUpWindow();
    void setUpStrip();
    void layOutStrip();
    void observeNotifications();
    void restoreFrame();
    void fitOnScreen();
    void saveFrame() const;
    void popoverDidClose(QVPopover* popover);
    void replacePopoverContent(QWidget* content);
    void apiUserDidChange();
    void downloadsDidChange(bool added);
    void cancelLibraryImageRequest();
    bool eventFilter(QObject* watched, QEvent* event) override;

    Collaborators m_collaborators;
    std::unique_ptr<WAYWindow> m_window;
    QVLibraryPtr m_library;
    QList<QVLibraryPtr> m_libraries;
    std::weak_ptr<QVLibraryViewerDelegate> m_viewerDelegate;
    QPointer<QVPopover> m_popover;
    QPointer<QVLibraryListViewController> m_libraryList;
    bool m_presentingUserInformation = false;
    QVUserButton* m_signInButton = nullptr;
    QPushButton* m_libraryButton = nullptr;
    QVActiveDownloadsButton* m_downloadsButton = nullptr;
    QVNavigationController* m_navigationController = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    std::shared_ptr<KDImageStoreRequest> m_libraryImageRequest;
    std::vector<platform::ScopedObserver> m_observers;
};
