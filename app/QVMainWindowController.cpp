/*
 * Builds the main window, with three buttons in its title strip and a navigation stack below, and
 * keeps both up to date. Notifications about the user and the downloads refresh the strip, while
 * library and page calls come from outside. An event filter lays the strip out again when it is
 * resized and saves the window's frame as it changes. Pages are handled through viewer interfaces
 * and cast to widgets for the stack; a popped page is reported to a delegate that is held weakly.
 */
#include "app/QVMainWindowController.h"

#include "player/QVAlpha.h"
#include "torrents/views/QVActiveDownloadsButton.h"
#include "torrents/views/QVActiveDownloadsViewController.h"
#include "browse/QVGroupViewController.h"
#include "browse/QVItemViewController.h"
#include "catalogue/QVAPI.h"
#include "core/kd/KDImageStore.h"
#include "libraries/QVGroupController.h"
#include "libraries/QVGroupViewer.h"
#include "libraries/QVItemController.h"
#include "platform/foundation/UserDefaults.h"
#include "torrents/QVDownloadsManager.h"
#include "widgets/QVAlert.h"
#include "widgets/QVReloadable.h"
#include "widgets/QVUserButton.h"
#include "widgets/WAYWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Crosses from a viewer interface to the widget that implements it. The result is null for a null
// viewer or one that is no widget, and the callers then leave the stack alone.
template <class Viewer>
QWidget* pageOf(Viewer* viewer) {
    return dynamic_cast<QWidget*>(viewer);
}

QString frameKey() {
    return QString::fromLatin1(QVMainWindowController::FrameAutosaveName);
}

} // namespace

QVMainWindowController::Collaborators QVMainWindowController::defaultCollaborators() {
    Collaborators c;
    c.user = [] { return QVAPI::sharedAPI()->user(); };
    c.signOut = [] { QVAPI::sharedAPI()->signOutWithCompletion([](const auto&) {}); };
    c.downloadsCount = [] { return QVDownloadsManager::sharedManager()->downloads().size(); };
    // Fetched here once, unlike the functions above, which look up their object at each call.
    // Users of the store check it for null.
    c.imageStore = KDImageStore::sharedStore();
    return c;
}

QVMainWindowController::QVMainWindowController(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)), m_window(std::make_unique<WAYWindow>()) {
    observeNotifications();
    setUpWindow();
}

QVMainWindowController::~QVMainWindowController() {
    // The window sends events while it is destroyed, after this controller's members are
    // gone and once the window is no longer a WAYWindow: the filter goes first.
    m_window->titleBarView()->removeEventFilter(this);
    m_libraryButton->removeEventFilter(this);
    m_window->removeEventFilter(this);
    // The handlers capture this controller, so they must be gone before its members are.
    m_observers.clear();
    cancelLibraryImageRequest();
    if (m_navigationController)
        m_navigationController->setNavigationDelegate(nullptr);
    // The pointer may already be null, which delete accepts.
    delete m_popover.data();
}

void QVMainWindowController::observeNotifications() {
    // Wraps a plain function as an observer and keeps it in m_observers, whose lifetime decides
    // how long the handler can be called.
    const auto observe = [this](const QString& name, std::function<void()> handler) {
        m_observers.push_back(platform::ScopedObserver(
            name, nullptr, [handler = std::move(handler)](const platform::Notification&) { handler(); }));
    };
    observe(QString(QVAPIUserDidChangeNotification), [this] { apiUserDidChange(); });
    observe(QVDownloadsManager::DidAddDownloadNotification, [this] { downloadsDidChange(true); });
    observe(QVDownloadsManager::DidRemoveDownloadNotification, [this] { downloadsDidChange(false); });
}

void QVMainWindowController::setUpWindow() {
    WAYWindow* window = m_window.get();
    window->setWindowTitle(QStringLiteral("Quenvo"));
    window->setObjectName(frameKey());
    window->resize(1024, 640);
    window->setTitleBarHeight(TitleBarHeight);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    content->setPalette(palette);
    window->setContentView(content);
    setUpStrip();
    window->setVibrantLightAppearance();
    // Without a library the button stays transparent; the first setLibrary() call brings it up.
    if (m_library)
        setLibrary(m_library);
    else
        QVAlpha::setAlphaValue(m_libraryButton, 0);
    m_navigationController = new QVNavigationController(content);
    m_navigationController->setNavigationDelegate(this);
    m_contentLayout = new QVBoxLayout(content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    // The stretch of 1 gives the pages all the height that a menu bar above them leaves.
    m_contentLayout->addWidget(m_navigationController, 1);
    // The order matters: a restored frame may come from a larger screen and has to be trimmed by
    // fitOnScreen() afterwards.
    restoreFrame();
    fitOnScreen();
    window->installEventFilter(this);
    window->titleBarView()->installEventFilter(this);
}

void QVMainWindowController::setUpStrip() {
    QWidget* strip = m_window->titleBarView();
    m_libraryButton = new QPushButton(strip);
    m_libraryButton->setObjectName(QStringLiteral("libraryButton"));
    m_libraryButton->resize(175, 25);
    m_libraryButton->setIconSize(QSize(18, 18));
    connect(m_libraryButton, &QPushButton::clicked, this, &QVMainWindowController::libraryButtonClicked);
    m_libraryButton->installEventFilter(this); // Return and Enter, as every other button

    m_downloadsButton = new QVActiveDownloadsButton(strip);
    m_downloadsButton->setObjectName(QStringLiteral("downloadsButton"));
    m_downloadsButton->resize(40, 25);
    // The button starts out visible just when downloads exist already; later changes go through
    // downloadsDidChange().
    QVAlpha::setAlphaValue(m_downloadsButton, m_collaborators.downloadsCount() > 0 ? 1 : 0);
    connect(m_downloadsButton, &QAbstractButton::clicked, this, &QVMainWindowController::downloadsButtonClicked);

    m_signInButton = new QVUserButton(strip);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    if (m_collaborators.imageStore)
        m_signInButton->setImageStore(m_collaborators.imageStore);
    m_signInButton->setUser(m_collaborators.user());
    m_signInButton->resize(m_signInButton->sizeThatFits());
    connect(m_signInButton, &QAbstractButton::clicked, this, &QVMainWindowController::signInButtonClicked);
    // Needs all three buttons, as it moves each of them.
    layOutStrip();
}

namespace {

// The strip, from the left: the window buttons, then the user button; from the right: the
// library button (175 px, 20 px from the edge), the downloads button 45 px before it.
constexpr int UserButtonX = 70;
constexpr int LibraryButtonFromRight = 195;
// The downloads button is 40 px wide, which leaves 5 px between it and the library button.
constexpr int DownloadsButtonBeforeLibrary = 45;
// The least space between the user button and the downloads button, reached at the window's
// minimum width.
constexpr int StripGap = 10;

} // namespace

// A user button 100 px wide gives 70 + 100 + 10 + 45 + 195 = 420. At that width the button ends at
// 170 and the downloads button starts at 180. A negative width counts as 0, giving 320.
int QVMainWindowController::minimumWidthWithSignInWidth(int signInWidth) {
    return UserButtonX + std::max(0, signInWidth) + StripGap + DownloadsButtonBeforeLibrary + LibraryButtonFromRight;
}

// The right-hand buttons keep their distance from the right edge; all three hang 12 px
// above the strip's middle (y grows downward).
void QVMainWindowController::layOutStrip() {
    const QWidget* strip = m_window->titleBarView();
    // The user button is sized first because the window's minimum width is derived from it.
    m_signInButton->resize(m_signInButton->sizeThatFits());
    m_window->setMinimumSize(minimumWidthWithSignInWidth(m_signInButton->width()), MinimumHeight);
    // For the two buttons 25 px high this is the vertical centre: in a strip 40 px high they start
    // at 8 and end at 33.
    const int top = strip->height() / 2 - 12;
    // In a strip 1024 px wide the library button starts at 829 and ends at 1004, and the downloads
    // button starts at 784.
    const int libraryX = strip->width() - LibraryButtonFromRight;
    m_libraryButton->move(libraryX, top);
    m_downloadsButton->move(libraryX - DownloadsButtonBeforeLibrary, top);
    m_signInButton->move(UserButtonX, top);
}

// Index 0 puts the bar above the pages. The layout gives the bar a parent inside the window, so
// the window owns it from here on. It is meant for one call, as an earlier bar is not taken out.
void QVMainWindowController::setMenuBar(QMenuBar* menuBar) {
    m_contentLayout->insertWidget(0, menuBar);
}

void QVMainWindowController::showWindow() {
    // A minimised window comes back (as it was: maximised stays maximised); raising and
    // activating alone leave it minimised.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Watches the library button, the title strip and the window itself. Apart from the handled keys
// it returns false, so the events still reach their objects.
bool QVMainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_libraryButton && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Goes through the clicked signal, so the keys and the mouse take the same path.
            m_libraryButton->click();
            return true;
        }
    }
    if (watched == m_window->titleBarView() && event->type() == QEvent::Resize)
        layOutStrip();
    // Geometry set while the window is hidden, as during set-up, is not saved. The close event
    // arrives while the window is still visible, so the last frame is caught.
    if (watched == m_window.get() && m_window->isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Close))
        saveFrame();
    return false;
}

// Reads the four numbers that saveFrame() writes: x, y, width and height. A missing value, another
// number of parts or a part that is no integer leaves the window's present size as it is. All
// parts are checked before any is applied.
void QVMainWindowController::restoreFrame() {
    const QStringList parts = platform::UserDefaults::standard().objectForKey(frameKey()).toString().split(u' ');
    if (parts.size() != 4)
        return;
    QList<int> values;
    for (const QString& part : parts) {
        bool ok = false;
        values << part.toInt(&ok);
        if (!ok)
            return;
    }
    // A frame too small to use is not taken back.
    if (values[2] < 200 || values[3] < 150)
        return;
    m_window->setGeometry(values[0], values[1], values[2], values[3]);
}

// A screen smaller than the frame (a laptop, or a frame saved on a larger screen) gets a
// window that fits it, so that the strip's right-hand buttons stay reachable.
void QVMainWindowController::fitOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame = m_window->geometry();
    // Width and height are limited separately: a frame of 2560 by 900 on an available area of 1920
    // by 1040 becomes 1920 by 900. If it still sticks out on some side, it moves to the area's top
    // left corner.
    frame.setSize(frame.size().boundedTo(available.size()));
    if (!available.contains(frame))
        frame.moveTopLeft(available.topLeft());
    m_window->setGeometry(frame);
}

// The order and the single spaces must match what restoreFrame() splits. Both sides use the
// geometry without the window system's border, so the window does not creep between runs.
void QVMainWindowController::saveFrame() const {
    const QRect frame = m_window->geometry();
    platform::UserDefaults::standard().setObject(
        frameKey(), QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

// The list is kept even when no library list is open, and an open one is updated at once.
void QVMainWindowController::setLibraries(const QList<QVLibraryPtr>& libraries) {
    m_libraries = libraries;
    if (m_libraryList)
        m_libraryList->setLibraries(libraries);
}

// Dropping the request as well as cancelling it makes a repeated call harmless.
void QVMainWindowController::cancelLibraryImageRequest() {
    if (m_libraryImageRequest)
        m_libraryImageRequest->cancel();
    m_libraryImageRequest.reset();
}

void QVMainWindowController::setLibrary(const QVLibraryPtr& library) {
    m_library = library;
    // An image still on its way belongs to the previous library and must not land on the button
    // after the title has changed.
    cancelLibraryImageRequest();
    m_libraryButton->setText(library ? library->libraryTitle() : QString());
    // Cleared at once, so the old library's icon does not stand beside the new title while an
    // image loads or when there is none.
    m_libraryButton->setIcon(QIcon());
    const auto image = library ? library->libraryImage() : std::nullopt;
    // The address is asked for just when the library has no image at hand.
    const auto url = library && !image ? library->libraryImageURL() : std::nullopt;
    if (image) {
        m_libraryButton->setIcon(QIcon(QPixmap::fromImage(*image)));
    } else if (url && m_collaborators.imageStore) {
        // The image may arrive after the button is gone, hence the guarded pointer. A null image,
        // as after a failed load, leaves the icon empty.
        const QPointer<QPushButton> button(m_libraryButton);
        m_libraryImageRequest = m_collaborators.imageStore->requestImageWithURL(
            *url, [button](const QImage& delivered, const QUrl&, const std::optional<platform::Error>&) {
                if (button && !delivered.isNull())
                    button->setIcon(QIcon(QPixmap::fromImage(delivered)));
            });
    }
    if (QVAlpha::alphaValue(m_libraryButton) < 1)
        QVAlpha::setAlphaValue(m_libraryButton, 1);
}

void QVMainWindowController::setRootGroupController(const std::shared_ptr<QVGroupController>& controller) {
    // Without a controller, or with a viewer that is no widget, the current root page stays. The
    // two push methods below follow the same rule.
    if (QWidget* page = controller ? pageOf(controller->viewer()) : nullptr)
        m_navigationController->setRootViewController(page, true);
}

void QVMainWindowController::pushGroupController(const std::shared_ptr<QVGroupController>& controller) {
    if (QWidget* page = controller ? pageOf(controller->viewer()) : nullptr)
        m_navigationController->pushViewController(page, true);
}

void QVMainWindowController::pushItemController(const std::shared_ptr<QVItemController>& controller) {
    if (QWidget* page = controller ? pageOf(controller->viewer()) : nullptr)
        m_navigationController->pushViewController(page, true);
}

// The viewer is made without a parent; it joins the window when its controller is set as root or
// pushed.
QVGroupViewer* QVMainWindowController::newGroupViewer() {
    return new QVGroupViewController;
}

QVItemViewer* QVMainWindowController::newItemViewer() {
    return new QVItemViewController;
}

// A sheet on this window, whichever window is in front.
void QVMainWindowController::showErrorMessageWithTitle(const QString& title, const QString& message) {
    // An empty title is replaced by the translated word for an error.
    auto* alert = new QVAlert(title.isEmpty() ? QApplication::translate("QVMainWindowController", "Error") : title,
                              message, m_window.get());
    alert->setObjectName(QStringLiteral("errorMessage"));
    alert->setIcon(QMessageBox::Warning);
    alert->present();
}

void QVMainWindowController::navigationControllerDidPopViewController(QVNavigationController*, QWidget* page) {
    // The delegate is held weakly, so a pop after its end is simply not reported.
    const auto delegate = m_viewerDelegate.lock();
    if (!delegate)
        return;
    // The page's run-time type picks the call. A page that is neither kind of viewer is ignored.
    if (auto* group = dynamic_cast<QVGroupViewer*>(page))
        delegate->libraryViewerDidPopGroupViewer(*this, group);
    else if (auto* item = dynamic_cast<QVItemViewer*>(page))
        delegate->libraryViewerDidPopItemViewer(*this, item);
}

// True is the default, both for a page that cannot be reloaded and for one that gives no answer.
// In the first case reload() then does nothing.
bool QVMainWindowController::canReload() const {
    const auto* page = dynamic_cast<const QVReloadable*>(m_navigationController->topViewController());
    return page ? page->canReload().value_or(true) : true;
}

void QVMainWindowController::reload() {
    if (auto* page = dynamic_cast<QVReloadable*>(m_navigationController->topViewController()))
        page->reload();
}

void QVMainWindowController::apiUserDidChange() {
    // The popover shows the user who was current until now, so it closes before the button takes
    // the new one.
    if (m_presentingUserInformation)
        closePopover();
    m_signInButton->setUser(m_collaborators.user());
    m_signInButton->resize(m_signInButton->sizeThatFits());
}

void QVMainWindowController::downloadsDidChange(bool added) {
    // The present count decides, not the notification alone. An addition can just show the button,
    // and a removal can just hide it: going from two downloads to one changes nothing, going from
    // one to none hides it.
    const bool any = m_collaborators.downloadsCount() > 0;
    if (added) {
        if (any && QVAlpha::alphaValue(m_downloadsButton) < 1)
            QVAlpha::setAlphaValue(m_downloadsButton, 1);
        return;
    }
    if (any)
        return;
    if (QVAlpha::alphaValue(m_downloadsButton) > 0)
        QVAlpha::setAlphaValue(m_downloadsButton, 0);
    // The list follows its rows while any are left; the last one leaving closes it.
    if (m_popover && qobject_cast<QVActiveDownloadsViewController*>(m_popover->contentViewController()))
        closePopover();
}
