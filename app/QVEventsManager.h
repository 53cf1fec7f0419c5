#pragma once
// The events manager: for now it only asks the application to show the sign-in, and
// answers the notification centre for the notifications it would deliver (those carry
// QVEventsManagerNotification = true in their user info). Main thread only.

#include <QLatin1StringView>

#include <memory>

namespace platform {
class UserNotification;
}

inline constexpr QLatin1StringView QVEventsManagerRequestSignInNotification{
    "QVEventsManagerRequestSignInNotification"};
inline constexpr QLatin1StringView QVEventsManagerNotification{"QVEventsManagerNotification"};

class QVEventsManager {
public:
    static QVEventsManager& sharedManager();
    // Posts QVEventsManagerRequestSignInNotification on the main thread.
    static void requestSignIn();

    bool shouldPresentNotification(const std::shared_ptr<platform::UserNotification>&) const { return true; }
    void didDeliverNotification(const std::shared_ptr<platform::UserNotification>&) {}
    void didActivateNotification(const std::shared_ptr<platform::UserNotification>&) {}
};
