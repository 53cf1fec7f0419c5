#include "app/AppDelegate.h"

#include "app/QVOpenURLWindowController.h"
#include "app/widgets/ErrorAlerts.h"
#include "app/player/QVPlayerWindow.h"
#include "playback/QVAVPlayer.h"
#include "playback/QVMedia.h"

#include "casting/QVDevicesManager.h"
#include "catalogue/QVDatabase.h"
#include "playback/QVPlayersController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/recent/RecentFiles.h"
#include "torrents/QVAutomaticDownloader.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/QVTorrentItem.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QTimer>

#include <algorithm>

const QStringList AppDelegate::DefaultVLCParams{
    QStringLiteral("--play-and-pause"), QStringLiteral("--no-color"),    QStringLiteral("--no-video-title-show"),
    QStringLiteral("--avi-index=2"),    QStringLiteral("--verbose=1"),   QStringLiteral("--no-sout-keep"),
    QStringLiteral("--text-renderer=freetype"),
};

void AppDelegate::registerDefaults() {
    platform::UserDefaults::standard().registerDefaults({{QStringLiteral("VLCParams"), DefaultVLCParams}});
}

void AppDelegate::registerServices() {
    // Media the GStreamer engine takes (probe accepted, SRT captions only) play there.
    QVPlayerWindow::registerSecondEngine(QVPlayerWindow::SecondEngine{
        [](const QVMedia& media) { return QVAVPlayer::supportsMedia(media); },
        [] { return std::make_shared<QVAVPlayer>(); }});
}

void AppDelegate::applicationDidFinishLaunching() {
    const auto& controller = QVPlayersController::sharedController();
    controller->setDelegate(weak_from_this());
    controller->setAlertSink([weak = weak_from_this()](const std::optional<QString>& title, const QString& message) {
        if (const auto self = weak.lock())
            self->showAlert(title, message);
        else
            ErrorQV::showErrorAlertWithTitle(title, message);
    });
    // Magnet links, "playback://" links and .torrent files play through the companion.
    controller->setTorrentOperations({[](const QUrl& url) { return QVTorrentItem::supportsURL(url); },
                                      [](const QUrl& url) -> std::shared_ptr<QVAsyncFile> {
                                          return QVTorrentItem::torrentItemWithURL(url);
                                      }});
    // Renderers on the network are offered to every player window.
    connectDevicesManager(*controller, QVDevicesManager::sharedManager());
    // The downloads list comes back (its transfers resume), and new episodes of the
    // titles the user follows are looked for now and then.
    QVDownloadsManager::sharedManager();
    QVAutomaticDownloader::sharedDownloader()->searchAndScheduleIfNeeded();
}

namespace {

bool anyWindowShows() {
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
        return widget->isVisible() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
    });
}

} // namespace

void AppDelegate::showAlert(const std::optional<QString>& title, const QString& message) {
    QMessageBox* alert = ErrorQV::showErrorAlertWithTitle(title, message);
    if (!alert || !m_endsWhenAnAlertLeavesNoWindow)
        return;
    // A file that could not be opened leaves nothing behind its alert: answering it ends
    // the program, as a failure.
    QObject::connect(alert, &QDialog::finished, alert, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || anyWindowShows())
            return;
        self->m_exitStatus = 1;
        QCoreApplication::exit(1);
    });
}

void AppDelegate::connectDevicesManager(QVPlayersController& controller,
                                        const std::shared_ptr<QVDevicesManager>& manager) {
    // The controller observes the manager's notifications by name; it re-reads this source then.
    std::weak_ptr<QVDevicesManager> weakManager = manager;
    controller.setPlayerDevicesSource([weakManager] {
        const auto strong = weakManager.lock();
        return strong ? strong->playerDevices() : QVPlayersController::DeviceList();
    });
}

void AppDelegate::applicationWillTerminate() {
    QVPlayersController::sharedController()->applicationWillTerminate();
    QVDownloadsManager::sharedManager()->saveDownloads();
    // The positions saved on leaving are written on the database's queue: they must
    // reach the file before the process ends.
    QVDatabase::sharedDatabase()->drain();
}

QUrl AppDelegate::urlWithArgument(const QString& argument) {
    const QFileInfo file(argument);
    const QUrl url(argument);
    if (file.exists() || url.scheme().size() < 2) // "C:" style one-letter schemes are paths too
        return QUrl::fromLocalFile(file.absoluteFilePath());
    return url;
}

bool AppDelegate::openArgument(const QString& argument) {
    return QVPlayersController::sharedController()->addPlayerWithURL(urlWithArgument(argument));
}

void AppDelegate::openFiles(const QStringList& paths) {
    for (const QString& path : paths)
        QVPlayersController::sharedController()->addPlayerWithURL(QUrl::fromLocalFile(path));
}

void AppDelegate::openURL(const QUrl& url) {
    QVPlayersController::sharedController()->addPlayerWithURL(url);
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
    QStringList files;
    const auto flushFiles = [&] {
        openFiles(files);
        files.clear();
    };
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            files << url.toLocalFile();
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
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(), filter);
    if (path.isEmpty())
        return;
    // On the next turn of the event loop, once the panel is gone.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    QTimer::singleShot(0, [weak, path] {
        if (const auto self = weak.lock())
            self->performOpen(QUrl::fromLocalFile(path));
    });
}

void AppDelegate::performOpen(const QUrl& url) {
    if (url.isEmpty())
        return;
    const QString path = url.toLocalFile();
    platform::RecentFiles::addFile(path, QMimeDatabase().mimeTypeForFile(path).name(),
                                   {platform::Bundle::main().name(), QStringLiteral("'quenvo %u'")});
    openFiles({path});
}

void AppDelegate::openURLClicked() {
    auto& defaults = platform::UserDefaults::standard();
    const QString key = QString::fromLatin1(QVOpenURLWindowController::HistoryKey);
    QVOpenURLWindowController dialog(defaults.objectForKey(key).toStringList(), QApplication::activeWindow());
    if (dialog.exec() != 1 || dialog.URL().isEmpty())
        return;
    const QString opened = dialog.URL().toString(QUrl::FullyEncoded);
    defaults.setObject(key, QVOpenURLWindowController::historyAfterOpening(defaults.objectForKey(key).toStringList(), opened));
    openURL(dialog.URL());
}

std::shared_ptr<QVPlayer> AppDelegate::playerInstanceForController(QVPlayersController&) {
    auto window = QVPlayerWindow::create();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
