/*
 * Runs the start-up and shut-down work and counts launches, asking a user who is not signed in to
 * do so after enough of them. The prompt and the shut-down steps reach other parts through one
 * replaceable set of functions. Start-up itself calls the shared objects directly.
 */
#include "app/QVLib.h"

#include "browse/QVEventsManager.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVConfig.h"
#include "catalogue/QVDatabase.h"
#include "core/QVKVCache.h"
#include "core/QVNetworkManager.h"
#include "core/kd/KDImageStore.h"
#include "core/kd/KDURLCache.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "subtitlesearch/QVSubtitlesSearchProviderOS.h"
#include "torrents/QVDownloadsManager.h"
#include "widgets/QVDialog.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

// The default set is built on first use and stays until setCollaborators() replaces it.
QVLib::Collaborators& collaborators() {
    static QVLib::Collaborators current = QVLib::defaultCollaborators();
    return current;
}

QString tr(const char* text) {
    return QCoreApplication::translate("QVLib", text);
}

} // namespace

QVLib::Collaborators QVLib::defaultCollaborators() {
    // The functions look up their shared object when called, so building this set does not touch
    // any of them.
    Collaborators c;
    c.isSignedIn = [] { return QVAPI::sharedAPI()->user() != nullptr; };
    c.askQuestion = [](const QString& title, const QString& message, const std::optional<QString>& positive,
                       const std::optional<QString>& suppression, std::function<void(bool, bool)> completion) {
        QVDialog::questionDialogWithTitle(title, message, positive, suppression, std::move(completion));
    };
    // The events manager answers this request with the main window's sign-in popover.
    c.requestSignIn = [] { QVEventsManager::requestSignIn(); };
    c.synchronizeDatabase = [](std::function<void()> completion) {
        QVDatabase::sharedDatabase()->synchronizeIfNeededWithCompletion(std::move(completion));
    };
    c.saveDownloads = [] { QVDownloadsManager::sharedManager()->saveDownloads(); };
    c.closeCaches = [] {
        QVKVCache::sharedCache().close();
        KDURLCache::sharedCache()->close();
    };
    return c;
}

void QVLib::setCollaborators(Collaborators replacement) {
    collaborators() = std::move(replacement);
}

void QVLib::initializeLibrary() {
    QVAPI::sharedAPI();
    KDImageStore::sharedStore()->setUserAgent(
        u"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_11_2) AppleWebKit/601.3.9 (KHTML, like Gecko) Version/9.0.2 Safari/601.3.9"_s);
    QVEventsManager::sharedManager();
    // The launch is counted, and the sign-in question may be asked, before the configuration
    // update begins.
    increaseNumberOfLaunches();
    QVConfig::updateConfigIfNeeded();
    QVNetworkManager::sharedManager();
    QVDownloadsManager::sharedManager();
}

void QVLib::increaseNumberOfLaunches() {
    auto& defaults = platform::UserDefaults::standard();
    const QString countKey = QString::fromLatin1(LaunchCountKey);
    const QString dontAskKey = QString::fromLatin1(DontAskForSignInKey);
    // A missing count reads as 0. The stored number rises at every launch, even when no question
    // follows.
    const int before = defaults.objectForKey(countKey).toInt();
    defaults.setObject(countKey, before + 1);
    const Collaborators& c = collaborators();
    // The test uses the count before this launch: launches one to five see 0 to 4 and stay silent,
    // the sixth sees 5 and asks. Later launches ask again until the user signs in or suppresses
    // the question.
    if (c.isSignedIn() || before < LaunchesBeforeSignInPrompt || defaults.objectForKey(dontAskKey).toBool())
        return;
    c.askQuestion(tr("Would you like to sign in?"),
                  tr("Signing in allows you to synchronize all your data between multiple devices. Creating an account "
                     "takes only seconds."),
                  tr("Sign In"), QString(), [dontAskKey](bool positive, bool suppressed) {
                      if (suppressed)
                          platform::UserDefaults::standard().setObject(dontAskKey, true);
                      // The answer may come much later, so the collaborators are fetched again and
                      // the sign-in is checked once more. The suppression above is stored
                      // whichever button was chosen.
                      const Collaborators& now = collaborators();
                      if (positive && !now.isSignedIn())
                          now.requestSignIn();
                  });
}

// The completion belongs to the synchronisation alone. Saving and closing follow as soon as that
// call returns, without waiting for it, so a finished completion says nothing about those two.
void QVLib::runOnWillTerminateTasksWithCompletion(std::function<void()> completion) {
    const Collaborators& c = collaborators();
    c.synchronizeDatabase(std::move(completion));
    c.saveDownloads();
    c.closeCaches();
}

QStringList QVLib::availableSubtitlesLanguages() {
    return QVSubtitlesSearchProviderOS::availableLanguages();
}
