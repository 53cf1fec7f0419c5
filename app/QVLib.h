#pragma once
// Process-wide work that is not tied to a window: the start-up tasks, the launch counter
// with its sign-in prompt, the shut-down tasks and the subtitle languages on offer.
// What it reaches outside (the signed-in user, the question dialog, the sign-in request,
// the shut-down stores) goes through collaborators that tests replace.
// Main thread only.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QVLib {
public:
    static constexpr auto LaunchCountKey = "number-of-qv-app-launches";
    static constexpr auto DontAskForSignInKey = "dont-ask-for-signin";
    static constexpr int LaunchesBeforeSignInPrompt = 5;

    struct Collaborators {
        std::function<bool()> isSignedIn;
        // (title, message, positive title, suppression title, completion(positive, suppressed))
        std::function<void(const QString&, const QString&, const std::optional<QString>&, const std::optional<QString>&,
                           std::function<void(bool, bool)>)>
            askQuestion;
        std::function<void()> requestSignIn;
        std::function<void(std::function<void()>)> synchronizeDatabase;
        std::function<void()> saveDownloads;
        std::function<void()> closeCaches;
    };
    // The real ones: the web API's user, the question dialog, the sign-in request,
    // the database, the downloads list and the two caches.
    static Collaborators defaultCollaborators();
    static void setCollaborators(Collaborators collaborators);

    static void initializeLibrary();
    static void increaseNumberOfLaunches();
    // Syncs the database (the completion comes when the exchange with the service ends),
    // saves the downloads and closes the caches.
    static void runOnWillTerminateTasksWithCompletion(std::function<void()> completion);
    static QStringList availableSubtitlesLanguages();
};
