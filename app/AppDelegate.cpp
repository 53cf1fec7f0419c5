#include "app/AppDelegate.h"

#include "app/ErrorAlerts.h"
#include "app/player/QVPlayerWindow.h"
#include "playback/QVAVPlayer.h"
#include "playback/QVMedia.h"

#include "catalogue/QVDatabase.h"
#include "libraries/QVFileItem.h"
#include "playback/QVPlayersController.h"
#include "platform/foundation/UserDefaults.h"
#include "subtitles/QVSubtitles.h"

#include <QDir>
#include <QFileInfo>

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
    QVFileItem::setSideSubtitlesFunction([](const QUrl& fileURL, const QVPlayableItem::URLsCompletion& completion) {
        QVSubtitles::subtitlesWithFileURL(
            fileURL, [completion](const std::optional<QList<QUrl>>& urls, const std::optional<platform::Error>& error) {
                if (completion)
                    completion(urls.value_or(QList<QUrl>()), error);
            });
    });
}

void AppDelegate::applicationDidFinishLaunching() {
    const auto& controller = QVPlayersController::sharedController();
    controller->setDelegate(weak_from_this());
    controller->setAlertSink([](const std::optional<QString>& title, const QString& message) {
        ErrorQV::showErrorAlertWithTitle(title, message);
    });
}

void AppDelegate::applicationWillTerminate() {
    QVPlayersController::sharedController()->applicationWillTerminate();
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

std::shared_ptr<QVPlayer> AppDelegate::playerInstanceForController(QVPlayersController&) {
    auto window = QVPlayerWindow::create();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
