// The application's commands, the preferences window and the notifications the delegate
// observes.

#include "app/AppDelegate.h"

#include "app/QVMainWindowController.h"
#include "app/QVPasteboardWatcher.h"
#include "app/QVAppOpener.h"
#include "app/QVLib.h"
#include "browse/QVSettingsWindowController.h"
#include "app/QVVolumeLibraries.h"
#include "core/ErrorQV.h"
#include "core/QVSettingsManager.h"
#include "player/QVPlayerWindow.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVDesktopOpen.h"
#include "widgets/QVFocusReturn.h"
#include "widgets/QVSheetWindow.h"
#include "widgets/WAYWindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

namespace {

// The windows that count as the application's (not menus, tips or popovers).
QList<QWidget*> applicationWindows() {
    return QVSheetWindow::shownWindows();
}

// Null when no window of the program is active or the active one is of another type.
// toggleFloatOnTop and validateMenuCommand both ask here first, so the menu's state and the
// command's effect refer to the same player.
QVPlayerWindow* playerWindowInFront() {
    return qobject_cast<QVPlayerWindow*>(QApplication::activeWindow());
}

} // namespace

// Only two settings are acted on here; a change to any other name falls through. A change of video
// folders is passed on only if the volume libraries already exist.
void AppDelegate::settingWasChanged(const QString& name, const QVariant& value) {
    if (name == QVSettingsKey::VideoFolders) {
        if (m_volumeLibraries)
            m_volumeLibraries->setLocalFilesSourceScopes(value.toStringList());
    } else if (name == QVSettingsKey::AskForOpeningTorrent) {
        // Comes before both branches, since stopping goes through the pointer as well as starting.
        makePasteboardWatcher();
        if (value.toBool())
            m_pasteboardWatcher->startCheckingPasteboard();
        else
            m_pasteboardWatcher->stopCheckingPasteboard();
    }
}

void AppDelegate::showSignIn() {
    if (!m_mainWindowController)
        return;
    m_mainWindowController->showWindow();
    m_mainWindowController->showSignIn();
}

void AppDelegate::settingsOpenTab(const QString& identifier) {
    // Read before openSettings, which activates the window: asked afterwards, this could no longer
    // tell whether the preferences were already in front.
    const bool wasKey = m_settingsWindowController && m_settingsWindowController->isActiveWindow();
    openSettings();
    m_settingsWindowController->openTabWithIdentifier(identifier, wasKey);
}

// Null while no preferences window exists; openSettings builds it on first use.
QVSettingsWindowController* AppDelegate::settingsWindowController() const {
    return m_settingsWindowController.data();
}

// Builds the window on the first call and reuses it later. Each call centres it again on the
// primary screen, so a place the user dragged it to is not kept.
void AppDelegate::openSettings() {
    if (!m_settingsWindowController) {
        QVSettingsServices services = QVSettingsServices::defaults();
        services.isOpenAtLoginEnabled = [] { return QVAppOpener::isOpenAtLoginEnabled(); };
        services.setOpenAtLoginEnabled = [](bool enabled) { QVAppOpener::setOpenAtLoginEnabled(enabled); };
        services.availableLanguages = [] { return QVLib::availableSubtitlesLanguages(); };
        m_settingsWindowController = new QVSettingsWindowController(std::move(services));
        // Qt leaves this window out when it decides that the last one has closed, so open
        // preferences do not hold back lastWindowClosed. The handler set in
        // quitOnApplicationSignals then checks for itself which windows still show.
        m_settingsWindowController->setAttribute(Qt::WA_QuitOnClose, false);
    }
    QWidget* window = m_settingsWindowController->window();
    // Closed, the preferences hand the keyboard back to the window they were opened from.
    if (QWidget* opener = QApplication::activeWindow(); opener && opener != window)
        QVFocusReturn::giveBackOnHide(window, opener);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The frame's rectangle is centred because move() places the frame's corner. An 800 × 600
        // frame on an available area of 1920 × 1040 at the origin goes to (560, 220).
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    // show() alone would leave preferences that are already open behind other windows.
    window->raise();
    window->activateWindow();
}

namespace {

// The program's one request to open the help, and the alert saying it could not be.
struct HelpRequest {
    // True from the request to the desktop until its answer, whichever way that goes.
    bool opening = false;
    // Becomes null by itself when the alert is deleted, so it can be tested at any time.
    QPointer<QMessageBox> alert;
};
HelpRequest& helpRequest() {
    static HelpRequest request;
    return request;
}

} // namespace

// One help alert at a time: F1 again while the desktop is asked joins that request, and
// while its alert shows brings the alert forward (three quick presses gave three alerts,
// each a sheet blocking the main window).
void AppDelegate::showHelp() {
    HelpRequest& request = helpRequest();
    if (request.alert && request.alert->isVisible()) {
        request.alert->raise();
        request.alert->activateWindow();
        return;
    }
    if (request.opening)
        return;
    QUrl help = ErrorQV::webSiteURL();
    // path() returns decoded text, so it is set back as decoded: a literal percent sign is not
    // taken for the start of an escape. A path of "/app" becomes "/app/help/".
    help.setPath(help.path() + QStringLiteral("/help/"), QUrl::DecodedMode);
    const QString address = help.toString();
    // Set before the call, so that an answer arriving within it is not overwritten, which would
    // leave later presses ignored.
    request.opening = true;
    // Run and read here, not through QDesktopServices: that answers true as soon as
    // xdg-open starts, so a desktop with no browser would show nothing at all.
    QVDesktopOpen::openWithDesktop(address, [address](bool opened) {
        // Fetched again rather than captured; the callback holds only the address and does not
        // depend on the delegate being alive.
        HelpRequest& request = helpRequest();
        request.opening = false;
        if (opened || (request.alert && request.alert->isVisible()))
            return;
        request.alert = ErrorQV::showErrorAlertWithTitle(
            QCoreApplication::translate("AppDelegate", "The Help Could Not Be Opened"),
            QCoreApplication::translate("AppDelegate", "No web browser could open the help page. It is at %1")
                .arg(address));
        // The address is there to copy into a browser.
        if (request.alert)
            for (QLabel* label : request.alert->findChildren<QLabel*>())
                label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse |
                                               Qt::TextSelectableByKeyboard);
    });
}

// The player in front is toggled either way. With none in front, the command can only turn
// floating off, for the window uniqueFloatingWindow returns.
void AppDelegate::toggleFloatOnTop() {
    if (QVPlayerWindow* player = playerWindowInFront()) {
        player->toggleFloatOnTop();
        return;
    }
    QWidget* floating = uniqueFloatingWindow(applicationWindows());
    if (!floating)
        return;
    if (auto* player = qobject_cast<QVPlayerWindow*>(floating)) {
        player->toggleFloatOnTop();
    } else {
        // Changing a window flag hides the widget in Qt, hence the show() that follows.
        floating->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        floating->show();
    }
    // Reached only after a floating window was found and released, so the mark is cleared without
    // asking again.
    if (m_appMenu)
        m_appMenu->action(QVMenuCommand::FloatOnTop)->setChecked(false);
}

void AppDelegate::subtitlesSizeSelected(int size) {
    // Storing it posts the change, which the players follow.
    QVSettingsManager::sharedManager().setInteger(size, QString(QVSettingsKey::SubtitlesSize));
    if (m_appMenu)
        m_appMenu->checkSubtitleSize(size);
}

// The first value says whether the item is enabled, the second its check mark, left empty where
// there is none to report.
QVMenuItemState AppDelegate::validateMenuCommand(QVMenuCommand command) {
    QWidget* active = QApplication::activeWindow();
    switch (command) {
    case QVMenuCommand::CloseWindow:
    case QVMenuCommand::Minimise:
        return {active != nullptr, std::nullopt};
    case QVMenuCommand::Reload:
        return {m_mainWindowController && active == m_mainWindowController->window() &&
                    m_mainWindowController->canReload(),
                std::nullopt};
    // Follows the order of toggleFloatOnTop: the player in front, then the floating window, which
    // is checked by definition, else disabled.
    case QVMenuCommand::FloatOnTop:
        if (const QVPlayerWindow* player = playerWindowInFront())
            return {true, player->isFloating()};
        if (uniqueFloatingWindow(applicationWindows()))
            return {true, true};
        return {false, std::nullopt};
    default:
        return {true, std::nullopt};
    }
}

// The tag is read only for SubtitleSize, where it is the size itself. The switch has no default,
// so a compiler that warns of unhandled enumerators can point out a newly added command.
void AppDelegate::performMenuCommand(QVMenuCommand command, int tag) {
    QWidget* active = QApplication::activeWindow();
    switch (command) {
    case QVMenuCommand::Open: openDocument(); break;
    case QVMenuCommand::OpenURL: openURLClicked(); break;
    case QVMenuCommand::CloseWindow:
        if (active)
            active->close();
        break;
    // Not plain terminate(): this also records that the user asked, which lets sayOnQuit use an
    // alert for unsaved positions.
    case QVMenuCommand::Quit: terminateAsked(); break;
    case QVMenuCommand::Preferences: openSettings(); break;
    case QVMenuCommand::Reload:
        if (m_mainWindowController)
            m_mainWindowController->reload();
        break;
    case QVMenuCommand::FloatOnTop: toggleFloatOnTop(); break;
    case QVMenuCommand::SubtitleSize: subtitlesSizeSelected(tag); break;
    case QVMenuCommand::Minimise:
        if (active)
            active->showMinimized();
        break;
    case QVMenuCommand::BringAllToFront: bringWindowsToTheFront(); break;
    case QVMenuCommand::Help: showHelp(); break;
    }
}
