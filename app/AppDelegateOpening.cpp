// The roads by which something comes in to be played; each ends in the players
// controller's addPlayerWithURL with one URL.

#include "app/AppDelegate.h"

#include "app/QVMainWindowController.h"
#include "app/QVOpenURLWindowController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileURL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/recent/RecentFiles.h"
#include "playback/QVPlayersController.h"
#include "player/QVPlayerWindow.h"
#include "torrents/QVTorrentItem.h"
#include "widgets/QVAlert.h"
#include "widgets/QVFilePanels.h"
#include "widgets/QVFocusReturn.h"
#include "widgets/WAYWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

namespace {

// The offer's icon: a horseshoe magnet, drawn (64 × 64).
QPixmap magnetToolbarImage() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath horseshoe;
    horseshoe.moveTo(12, 8);
    horseshoe.lineTo(12, 34);
    horseshoe.arcTo(12, 14, 40, 40, 180, 180);
    horseshoe.lineTo(52, 8);
    painter.setPen(QPen(QColor(200, 40, 40), 12, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(horseshoe);
    painter.setPen(QPen(QColor(170, 170, 170), 12, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(12, 4), QPointF(12, 14));
    painter.drawLine(QPointF(52, 4), QPointF(52, 14));
    return pixmap;
}

} // namespace

QUrl AppDelegate::urlWithArgument(const QByteArray& argument) {
    const QUrl url(QString::fromUtf8(argument));
    const auto path = [&] { return platform::FileURL::withPath(platform::FileURL::absolutePath(argument)); };
    // What names no scheme (or a one-letter one, as "C:" does) is a path, taken without
    // touching the file: its folder may be a share whose server no longer answers, and the
    // program would hang before its first window.
    if (url.scheme().size() < 2)
        return path();
    // What reads as an address may still be a file of that name in the current folder.
    struct stat status {};
    if (::stat(argument.constData(), &status) == 0)
        return path();
    return url;
}

bool AppDelegate::openArgument(const QByteArray& argument) {
    if (QVPlayersController::sharedController()->addPlayerWithURL(urlWithArgument(argument)))
        return true;
    showCannotOpen(platform::FileURL::displayText(argument));
    return false;
}

// Something handed over that the players controller refused (a "quenvo" link it does
// not know): said, with its name as given, rather than dropped in silence.
void AppDelegate::showCannotOpen(const QString& what) {
    showAlert(QApplication::translate("AppDelegate", "Cannot open URL"),
              QApplication::translate("AppDelegate", "'%1' cannot be opened.").arg(what));
}

void AppDelegate::openFiles(const QList<QUrl>& urls) {
    for (const QUrl& url : urls)
        QVPlayersController::sharedController()->addPlayerWithURL(url);
}

void AppDelegate::openURL(const QUrl& url) {
    if (!QVPlayersController::sharedController()->addPlayerWithURL(url))
        showCannotOpen(url.toString());
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
    // File URLs stay as they came: their escapes are the name's bytes, which a path
    // decoded as text would lose.
    QList<QUrl> files;
    const auto flushFiles = [&] {
        openFiles(files);
        files.clear();
    };
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            files << url;
            continue;
        }
        flushFiles();
        openURL(url);
    }
    flushFiles();
}

void AppDelegate::openDocument() {
    QStringList patterns;
    for (const auto& type : platform::Bundle::main().documentTypes())
        for (const QString& extension : type.extensions)
            patterns << QStringLiteral("*.") + extension;
    const QString filter = QApplication::translate("AppDelegate", "Videos and torrents (%1)").arg(patterns.join(u' '));
    const QPointer<QWidget> opener = QApplication::activeWindow();
    const QString path = QVFilePanels::chooseExistingFile(QStringLiteral("open"), QString(), filter, opener);
    QVFocusReturn::giveBack(opener);
    if (path.isEmpty())
        return;
    // On the next turn of the event loop, once the panel is gone.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    QTimer::singleShot(0, m_context.get(), [weak, path] {
        if (const auto self = weak.lock())
            self->performOpen(QUrl::fromLocalFile(path));
    });
}

void AppDelegate::performOpen(const QUrl& url) {
    if (url.isEmpty())
        return;
    const QString path = url.toLocalFile();
    // The command that reopens the file, quoted whole as the list keeps it: the program by
    // its absolute path, since it is not on PATH.
    QString exec = QCoreApplication::applicationFilePath() + QStringLiteral(" %u");
    exec.replace(u'\'', QStringLiteral("'\\''"));
    platform::RecentFiles::addFile(path, QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name(),
                                   {platform::Bundle::main().name(), u'\'' + exec + u'\''});
    openFiles({url});
}

void AppDelegate::openURLClicked() {
    auto& defaults = platform::UserDefaults::standard();
    const QPointer<QWidget> opener = QApplication::activeWindow();
    QVOpenURLWindowController dialog(QVOpenURLWindowController::storedHistory(defaults), opener);
    // The players controller is asked while the dialog shows: a refused address is said
    // there, and only one it took joins the history.
    dialog.setOpener([](const QUrl& url) { return QVPlayersController::sharedController()->addPlayerWithURL(url); });
    const int answer = dialog.exec();
    QVFocusReturn::giveBack(opener, &dialog);
    if (answer != 1 || dialog.URL().isEmpty())
        return;
    QVOpenURLWindowController::recordOpened(defaults, dialog.URL());
}

bool AppDelegate::applicationShouldHandleReopen() {
    if (m_mainWindowController)
        m_mainWindowController->showWindow();
    bringWindowsToTheFront();
    return true;
}

void AppDelegate::bringWindowsToTheFront() {
    if (m_mainWindowController && m_mainWindowController->window()->isVisible())
        m_mainWindowController->showWindow();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QVPlayerWindow*>(window) && window->isVisible())
            window->raise();
    const auto& controller = QVPlayersController::sharedController();
    for (const auto& player : controller->players())
        if (controller->isPlayerPlaying(player))
            if (auto* window = dynamic_cast<QVPlayerWindow*>(player.get())) {
                window->raise();
                window->activateWindow();
            }
}

void AppDelegate::askForOpeningPasteboardURL(const QUrl& url) {
    QWidget* parent = m_mainWindowController ? m_mainWindowController->window() : nullptr;
    // The link's name comes from outside: the alert shows it as typed.
    auto* alert = new QVAlert(QApplication::translate("AppDelegate", "BitTorrent URL detected"),
                              QApplication::translate("AppDelegate", "Would you like to play %1?")
                                  .arg(QVTorrentItem::displayNameForURL(url)),
                              parent && parent->isVisible() ? parent : nullptr,
                              QApplication::translate("AppDelegate", "Play"),
                              QApplication::translate("AppDelegate", "Cancel"));
    alert->setObjectName(QStringLiteral("pasteboardOffer"));
    alert->setIconPixmap(magnetToolbarImage());
    QObject::connect(alert, &QMessageBox::finished, m_context.get(), [weak = weak_from_this(), alert, url] {
        if (!alert->defaultChosen())
            return;
        if (const auto self = weak.lock())
            self->openURL(url);
    });
    alert->present();
}
