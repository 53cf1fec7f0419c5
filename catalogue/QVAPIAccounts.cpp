// Accounts: sign-in by password or cookie, sign-up, the picture, sign-out, the
// signed-in user with its archive, and the timers that run while someone is signed in.

#include "catalogue/QVAPI.h"
#include "catalogue/QVAPIReplies.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVEventsLogger.h"
#include "catalogue/QVUser.h"
#include "core/ErrorQV.h"
#include "core/ImageQV.h"
#include "core/QVLog.h"
#include "core/TimerQV.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"

using namespace Qt::StringLiterals;

// Every way into or out of an account ends in setUser, which swaps the shared user under its
// mutex, posts the change, then writes or removes the archived copy in the defaults. On start the
// archived user is tried first, and a stored cookie is exchanged for a user only if that fails.
// Sign-in and sign-up share one request handler, and the picture upload joins them at
// finishUserRequest. The object must already be owned by a shared_ptr, because replies, the
// subscriptions timer and main-queue blocks reach it through weak_from_this.
void QVAPI::start() {
    QVUser::registerArchiveClass();
    const auto data = defaults().dataForKey(UserDefaultsKey);
    std::shared_ptr<QVUser> restored;
    if (data)
        restored = std::dynamic_pointer_cast<QVUser>(platform::KeyedArchiver::unarchiveObject(*data));
    // An archive that is missing, holds another type or has no access token falls through to the
    // cookie.
    if (restored && !restored->accessToken().isEmpty()) {
        setUser(restored);
        return;
    }
    trySignInByCookie();
}

std::shared_ptr<QVUser> QVAPI::user() const {
    std::lock_guard lock(m_userMutex);
    // The copy is made under the lock, so the caller's user stays alive even if setUser replaces
    // it a moment later.
    return m_user;
}

void QVAPI::setUser(const std::shared_ptr<QVUser>& user) {
    {
        std::lock_guard lock(m_userMutex);
        m_user = user;
    }
    // Posted after the lock is released, so an observer can call user() from its handler. The
    // archive still holds the previous state at this point.
    postNotificationWithName(QVAPIUserDidChangeNotification);
    // Signing out stops the timers and drops the archive, or the next start() would restore this
    // user.
    if (!user) {
        invalidateTimers();
        defaults().removeObject(UserDefaultsKey);
        if (const auto db = database())
            db->clearSubscriptions();
        return;
    }
    defaults().setObject(UserDefaultsKey, platform::KeyedArchiver::archivedData(*user));
    std::weak_ptr<QVAPI> weak = weak_from_this();
    platform::dispatchAsyncMain([weak] {
        const auto self = weak.lock();
        // The user is looked up again because a sign-out may have come between queuing this block
        // and running it; without the check the timers would start with nobody signed in.
        if (!self || !self->user())
            return;
        if (const auto db = self->database())
            db->synchronize();
        self->checkSubscriptions();
        self->scheduleTimers();
    });
}

void QVAPI::scheduleTimers() {
    // setUser also runs when a signed-in user is merely updated, so the old timers go first;
    // otherwise each update would add another pair. With no database only the subscriptions timer
    // is started.
    invalidateTimers();
    if (const auto db = database())
        m_syncTimer = TimerQV::scheduledWeakRepeatingTimerWithTimeInterval(
            m_options.syncInterval, std::weak_ptr<QVDatabase>(db), &QVDatabase::synchronize);
    m_subscriptionsTimer = TimerQV::scheduledWeakRepeatingTimerWithTimeInterval(
        m_options.subscriptionsInterval, weak_from_this(), &QVAPI::checkSubscriptions);
}

void QVAPI::invalidateTimers() {
    TimerQV::invalidate(m_syncTimer);
    TimerQV::invalidate(m_subscriptionsTimer);
    m_syncTimer = nullptr;
    m_subscriptionsTimer = nullptr;
}

std::optional<int> QVAPI::syncTimerInterval() const {
    return m_syncTimer && m_syncTimer->isActive() ? std::optional(m_syncTimer->interval()) : std::nullopt;
}

std::optional<int> QVAPI::subscriptionsTimerInterval() const {
    return m_subscriptionsTimer && m_subscriptionsTimer->isActive() ? std::optional(m_subscriptionsTimer->interval())
                                                                    : std::nullopt;
}

void QVAPI::trySignInByCookie() {
    for (const QNetworkCookie& cookie : m_cookies.cookiesForURL(m_baseURL)) {
        // The first non-empty "user" cookie decides. Without one nothing is requested and no
        // notification is posted.
        if (cookie.name() == "user" && !cookie.value().isEmpty()) {
            signInWithCookie(cookie, nullptr);
            return;
        }
    }
}

void QVAPI::signInWithUsername(const QString& username, const QString& password, UserCompletion completion) {
    userRequestWithPath(u"/sign-in"_s,
                        {{u"username"_s, username.isNull() ? u""_s : username},
                         {u"password"_s, password.isNull() ? u""_s : password}},
                        std::move(completion));
}

void QVAPI::signInWithCookie(const QNetworkCookie& cookie, UserCompletion completion) {
    // The "cookie" key also makes userRequestWithPath log the sign-in as a cookie one.
    userRequestWithPath(u"/sign-in"_s, {{u"cookie"_s, QString::fromUtf8(cookie.value())}}, std::move(completion));
}

void QVAPI::signUpWithUsername(const QString& username, const QString& email, const QString& password,
                               UserCompletion completion) {
    userRequestWithPath(u"/sign-up"_s,
                        {{u"username"_s, username.isNull() ? u""_s : username},
                         {u"email"_s, email.isNull() ? u""_s : email},
                         {u"password"_s, password.isNull() ? u""_s : password}},
                        std::move(completion));
}

void QVAPI::userRequestWithPath(const QString& path, const QVariantMap& parameters, UserCompletion completion) {
    // Sign-up parameters hold no "cookie" key, so a sign-up is logged with the method "username".
    const QString method = parameters.contains(u"cookie"_s) ? u"cookie"_s : u"username"_s;
    std::weak_ptr<QVAPI> weak = weak_from_this();
    // The transport's request, with a handler of its own that keeps the status for
    // the rule on replies without a user.
    auto request = APIRequestWithMethod("GET", path, parameters, nullptr);
    request->setHandler([weak, path, method, url = request->request().url(), completion = std::move(completion)](
                            const QByteArray& data, const std::optional<KDURLResponse>& response,
                            const Error& connectionError) {
        // If the client is gone by the time the reply arrives, the handler ends here and the
        // completion is not called.
        const auto self = weak.lock();
        if (!self)
            return;
        self->keepCookies(response);
        const std::optional<int> status = response ? response->statusCode() : std::nullopt;
        const auto decoded = QVAPIReplies::decodeResponse(data, status, connectionError, url);
        // For the log, success means a non-empty object without an error; whether it makes a user
        // is decided later, in finishUserRequest.
        const bool success = !decoded.error && decoded.object && !decoded.object->isEmpty();
        if (path == u"/sign-in"_s)
            QVEventsLogger::logLoginWithMethod(method, success);
        else if (path == u"/sign-up"_s)
            QVEventsLogger::logSignUpWithMethod(method, success);
        self->finishUserRequest(decoded.object, decoded.error, status, completion);
    });
    request->start();
}

void QVAPI::finishUserRequest(const std::optional<QVariantMap>& values, Error error, std::optional<int> status,
                              const UserCompletion& completion) {
    const auto made = values ? QVUser::userWithDictionary(*values) : nullptr;
    if (made) {
        // The user is set before the completion is queued, so user() already returns the new one
        // unless another change comes between.
        setUser(made);
    } else if (!error) {
        // A reply without a user is a failed sign-in, whatever its status says.
        error = ErrorQV::errorWithURLResponse(m_baseURL, status);
        if (!error)
            error = ErrorQV::qvErrorWithCode(QVErrorCodeInvalidHTTPResponse);
    }
    if (completion)
        platform::dispatchAsyncMain([completion, made, error] { completion(made, error); });
}

void QVAPI::updateProfilePictureWithImage(const QImage& image, UserCompletion completion) {
    std::weak_ptr<QVAPI> weak = weak_from_this();
    // The reply is treated like a sign-in reply: the user in it replaces the current one, is
    // archived and restarts the timers. No status is at hand here, so nullopt is passed on.
    PUTRequestWithAPIPath(u"/user/image/set"_s, QVariant(ImageQV::PNGData(image)),
                          [weak, completion = std::move(completion)](const std::optional<QVariantMap>& object,
                                                                     const Error& error) {
                              if (const auto self = weak.lock())
                                  self->finishUserRequest(object, error, std::nullopt, completion);
                          });
}

void QVAPI::signOutWithCompletion(std::function<void(const Error&)> completion) {
    setUser(nullptr);
    // The cookies must go too, or the next start() would sign in again with the stored one. The
    // completion then runs directly on the calling thread, not through the main queue as for
    // sign-in.
    m_cookies.removeAll();
    if (completion)
        completion(std::nullopt);
}
