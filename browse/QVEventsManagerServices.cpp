// The events manager's real collaborators: the shared instances of the process.

#include "browse/QVEventsManager.h"
#include "browse/QVImageGenerator.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVImdbParser.h"
#include "core/kd/KDImageStore.h"
#include "platform/foundation/UserDefaults.h"
#include "playback/QVPlayersController.h"
#include "playback/QVSleepManager.h"
#include "torrents/QVActiveDownload.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVDialog.h"

// Both sources are asked again at each service call, so nothing is looked up or kept while the
// struct is being filled.
QVEventsManager::Services QVEventsManager::defaultServices() {
    return servicesWith([] { return QVAPI::sharedAPI(); }, [] { return QVDatabase::sharedDatabase(); });
}

// The sources are captured by value because the lambdas outlive this call's parameters. Each
// member of Services is filled here; a function added to the struct needs its line too, since
// calling an empty std::function throws.
QVEventsManager::Services QVEventsManager::servicesWith(APISource api, DatabaseSource database) {
    Services s;
    s.titleInfo = [api](const QString& imdbID, std::function<void(const TitleInfoPtr&, const ErrorOpt&)> completion) {
        api()->titleInfoWithImdbID(imdbID, std::move(completion));
    };
    s.playEvents = [database](const QString& imdbID, std::function<void(const QList<QVPlayEvent>&)> completion) {
        database()->playEventsWithIMDBID(imdbID, std::move(completion));
    };
    s.isSubscribed = [database](const QString& imdbID, std::function<void(bool)> completion) {
        database()->isSubscribedToIMDBID(imdbID, std::move(completion));
    };
    // The marking batch calls this off the main thread, so the given DatabaseSource runs there too
    // and must allow it.
    s.markAsPlayed = [database](const QString& imdbID, qint64 season, qint64 episode) {
        database()->markItemAsPlayedWithImdbID(imdbID, season, episode);
    };
    s.registerFinishedDownload = [database](const QString& filename) {
        database()->registerDownloadWithFilename(filename, true);
    };
    // The title record that comes back with the answer is dropped: the caller's completion takes
    // only the error.
    s.subscribe = [api](const TitleInfoPtr& title, std::function<void(const ErrorOpt&)> completion) {
        api()->setSubscriptionWithTitle(
            title, true, [completion](const TitleInfoPtr&, const ErrorOpt& error) { completion(error); });
    };
    s.askQuestion = [](const QString& title, const QString& message, const QString& positive,
                       const QString& suppression, std::function<void(bool, bool)> completion) {
        QVDialog::questionDialogWithTitle(title, message, positive, suppression, std::move(completion));
    };
    s.showError = [](const platform::Error& error) { ErrorQV::showErrorAlertWithError(error); };
    s.identify = [](const std::shared_ptr<QVActiveDownload>& download, std::function<void(const ItemPtr&)> completion) {
        // Made on the first call and then shared by later ones. A local pointer would give up its
        // reference as soon as parseFile returned, whether or not the completion had run.
        static const auto parser = std::make_shared<QVImdbParser>();
        parser->parseFile(download, std::move(completion));
    };
    s.itemImage = [](const ItemPtr& item, std::function<void(const QImage&)> completion) {
        // A null item is answered at once with a null image, before this service returns, so the
        // generator is not given one.
        if (!item)
            return completion(QImage());
        QVImageGenerator::generateImageWithItem(
            item, [completion](const QImage& image, const ItemPtr&, const QUrl&, const ErrorOpt&) { completion(image); });
    };
    // The URL and the error are left out, so the image is all a caller has to judge the outcome
    // by.
    s.imageWithURL = [](const QUrl& url, std::function<void(const QImage&)> completion) {
        KDImageStore::sharedStore()->requestImageWithURL(
            url, [completion](const QImage& image, const QUrl&, const ErrorOpt&) { completion(image); });
    };
    s.play = [](const QUrl& url) { QVPlayersController::sharedController()->addPlayerWithURL(url); };
    s.schedule = [](const std::shared_ptr<platform::UserNotification>& notification) {
        QVSleepManager::sharedManager().notificationCenter().scheduleNotification(notification);
    };
    // Read afresh at each call, in local time.
    s.now = [] { return QDateTime::currentDateTime(); };
    // Services holds these two as plain pointers and does not own them: both objects must outlive
    // the manager that uses them.
    s.defaults = &platform::UserDefaults::standard();
    s.center = &platform::NotificationCenter::defaultCenter();
    return s;
}
