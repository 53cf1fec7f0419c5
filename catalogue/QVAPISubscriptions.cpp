// Subscriptions: following and unfollowing series, the list the service keeps, and the
// check that announces newly aired episodes. Changes and checks share one operation
// queue, so that a check never reads rows that a change is about to rewrite.

#include "catalogue/QVAPI.h"

#include "catalogue/QVAPIOperationQueue.h"
#include "catalogue/QVAPIReplies.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVEventsLogger.h"
#include "catalogue/QVSubscriptionCheck.h"
#include "catalogue/QVTitleInfo.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDateTime>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

const QString SignInTitle = u"Sign In Required"_s;
const QString SignInMessage =
    u"In order to subscribe and receive notifications when new episodes are available you need to sign in."_s;

// The user info that the will-change and did-change notifications share. In a will-change the flag
// is the state asked for, in a did-change the state reached.
QVariantMap changeInfo(const std::shared_ptr<QVTitleInfo>& title, bool subscribed) {
    return {{QString(QVAPITitleInfoKey), QVariant::fromValue(title)}, {QString(QVAPISubscribedKey), subscribed}};
}

} // namespace

void QVAPI::setSignInPrompt(std::function<void(const QString&, const QString&)> prompt) {
    m_options.signInPrompt = std::move(prompt);
}

void QVAPI::promptSignIn(const QString& title, const QString& message) {
    // The prompt is copied before the hop to the main queue, so replacing it meanwhile does not
    // affect a message already on its way.
    const auto prompt = m_options.signInPrompt;
    platform::dispatchAsyncMain([prompt, title, message] {
        if (prompt)
            prompt(title, message);
        else
            QVInfoLog(u"api", u"%1: %2"_s, title, message);
    });
}

bool QVAPI::hasSubscriptionWorkUnderWay() const {
    return m_subscriptionWork->isBusy();
}

void QVAPI::postSubscriptionDidChangeNotificationWithTitle(const std::shared_ptr<QVTitleInfo>& title,
                                                           bool subscribed) {
    postNotificationWithName(QVAPIDidChangeSubscriptionNotification, changeInfo(title, subscribed));
}

// Without a user the change is cancelled, not reported as done: callers such as the
// automatic downloader would otherwise record a title that nobody follows.
void QVAPI::setSubscriptionWithTitle(const std::shared_ptr<QVTitleInfo>& title, bool subscribed,
                                     TitleInfoCompletion completion) {
    if (!title) {
        // A null title is not treated as a failure: the completion gets neither a record nor an
        // error, and nothing is queued.
        if (completion)
            completion(nullptr, std::nullopt);
        return;
    }
    if (!user()) {
        // The prompt is only queued for the main thread, while the completion below runs at once
        // on the caller's thread, so it may come before the user sees anything.
        promptSignIn(SignInTitle, SignInMessage);
        if (completion)
            completion(nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeCancelled));
        return;
    }
    std::weak_ptr<QVAPI> weak = weak_from_this();
    // The work holds the client weakly, so a waiting change does not keep it alive. Whichever
    // branch runs must lead to done(), or the changes and checks behind it would not get their
    // turn. If the client is gone, the completion is not called.
    m_subscriptionWork->add([weak, title, subscribed, completion](const std::function<void()>& done) {
        if (const auto self = weak.lock())
            self->sendSubscription(title, subscribed, completion, done);
        else
            done();
    });
}

// Runs when the change reaches its turn. A successful change posts will-change, sends the request,
// posts did-change, updates the database row, runs the completion and then releases the queue. A
// failed one goes to finishFailedSubscription(), which takes over both the completion and done().
void QVAPI::sendSubscription(const std::shared_ptr<QVTitleInfo>& title, bool subscribed,
                             const TitleInfoCompletion& completion, const std::function<void()>& done) {
    postNotificationWithName(QVAPIWillChangeSubscriptionNotification, changeInfo(title, subscribed));
    const QString path = subscribed ? u"/subscribe"_s : u"/unsubscribe"_s;
    std::weak_ptr<QVAPI> weak = weak_from_this();
    requestWithAPIPath(
        path, "POST", {{u"i"_s, title->imdbID()}},
        [weak, title, subscribed, completion, done](const QByteArray&, const auto& object, const Error& error) {
            const auto self = weak.lock();
            // A reply without an object is a failure even when no error came with it.
            if (!self || !object || error) {
                if (self)
                    return self->finishFailedSubscription(title, error, completion, done);
                // With the client gone there is no one to post a did-change, so the completion
                // gets the error as it stands, which may be empty.
                if (completion)
                    completion(nullptr, error);
                return done();
            }
            QVEventsLogger::logCustomEventWithName(subscribed ? u"subscribed"_s : u"unsubscribed"_s,
                                                   {{u"i"_s, title->imdbID().isNull() ? u""_s : title->imdbID()}});
            const auto record = QVTitleInfo::titleInfoWithDictionary(*object);
            // The reply may leave out the identifier. The title's own then names the row, so the
            // database is not given an empty key.
            const QString imdbID = record->imdbID().isEmpty() ? title->imdbID() : record->imdbID();
            // Observers should take the new state from the notification and not from the database,
            // whose row is written only after this.
            self->postSubscriptionDidChangeNotificationWithTitle(record, subscribed);
            if (const auto db = self->database()) {
                // A new row starts at the last episode aired by now, so if that is season 2
                // episode 5 the row holds 2 and 5. The clock counts seconds and Qt wants
                // milliseconds: 1700000000.25 becomes 1700000000250.
                const auto row = QVSubscriptionCheck::seasonEpisodeOf(record->lastAiredEpisode(
                    QDateTime::fromMSecsSinceEpoch(qint64(self->now() * 1000))));
                if (subscribed)
                    db->addSubscriptionWithIMDBID(imdbID, row.season, row.episode);
                else
                    db->removeSubscriptionWithIMDBID(imdbID);
            }
            if (completion)
                completion(record, std::nullopt);
            // Released last, so the next change or check starts only after this one has handed its
            // row to the database.
            done();
        });
}

// A failed change still ends with a did-change carrying the state the database holds, so
// that a spinner or a disabled check box waiting for the answer comes back.
void QVAPI::finishFailedSubscription(const std::shared_ptr<QVTitleInfo>& title, const Error& error,
                                     const TitleInfoCompletion& completion, const std::function<void()>& done) {
    // A missing object without an error becomes "service unavailable", so the completion does not
    // mistake the failure for a success.
    const Error failure = error ? error : Error(ErrorQV::qvErrorWithCode(QVErrorCodeServiceUnavailable));
    const auto db = database();
    std::weak_ptr<QVAPI> weak = weak_from_this();
    // Takes the state found in the database. The completion hops to the main queue, so done() may
    // release the next work before the completion has run.
    const auto finish = [weak, title, failure, completion, done](bool held) {
        if (const auto self = weak.lock())
            self->postSubscriptionDidChangeNotificationWithTitle(title, held);
        if (completion)
            platform::dispatchAsyncMain([completion, failure] { completion(nullptr, failure); });
        done();
    };
    if (db)
        db->isSubscribedToIMDBID(title->imdbID(), finish);
    else
        finish(false);
}

// Without a user the completion runs before this returns null, with neither titles nor an error.
// Callers that act on both the completion and the null result must guard against finishing twice,
// as runCheck() does.
std::shared_ptr<KDURLRequest> QVAPI::subscriptionsWithCompletion(SubscriptionsCompletion completion) {
    if (!user()) {
        if (completion)
            completion(std::nullopt, std::nullopt);
        return nullptr;
    }
    return requestWithAPIPath(
        u"/subscriptions"_s, {}, [completion](const QByteArray&, const auto& object, const Error& error) {
            // Stays empty when the reply holds no subscription objects, so a user who follows
            // nothing looks the same as a reply without the array. Only the error tells a failed
            // request apart.
            std::optional<TitleList> titles;
            if (object) {
                if (const auto objects = QVAPIReplies::subscriptionObjects(*object)) {
                    titles.emplace();
                    titles->reserve(objects->size());
                    for (const QVariantMap& element : *objects)
                        titles->append(QVTitleInfo::titleInfoWithDictionary(element));
                }
            }
            if (completion)
                completion(titles, error);
        });
}

// Queues a check behind the changes already waiting. Without a user there is nothing to check, and
// the completion gets no error.
void QVAPI::checkSubscriptionsWithCompletion(ErrorCompletion completion) {
    if (!user()) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    std::weak_ptr<QVAPI> weak = weak_from_this();
    m_subscriptionWork->add([weak, completion](const std::function<void()>& done) {
        if (const auto self = weak.lock())
            return self->runCheck(completion, done);
        // Unlike a queued change, a check whose client has gone still answers its completion.
        if (completion)
            completion(std::nullopt);
        done();
    });
}

void QVAPI::runCheck(const ErrorCompletion& completion, const std::function<void()>& done) {
    // Once only: a user gone before the check's turn answers both through the list's
    // completion and through the list that was never asked.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // exchange() returns the previous value: the first call gets false and goes on, a second gets
    // true and stops. The completion and done() therefore run once, in that order.
    const auto finish = [completion, done, finished](const Error& error) {
        if (finished->exchange(true))
            return;
        if (completion)
            completion(error);
        done();
    };
    std::weak_ptr<QVAPI> weak = weak_from_this();
    const auto started = subscriptionsWithCompletion([weak, finish](const auto& titles, const Error& error) {
        const auto self = weak.lock();
        if (error)
            QVInfoLog(u"api", u"error checking subscriptions: %1"_s, error->localizedDescription());
        const auto db = self ? self->database() : nullptr;
        // With no error but no database the check ends here as a success, having compared nothing.
        if (error || !db)
            return finish(error);
        // A reply without subscriptions is checked as an empty list, not taken as a failure.
        const TitleList list = titles.value_or(TitleList());
        db->latestNotifiedSubscriptionsWithCompletion([weak, list, finish](const QList<QVariantMap>& rows) {
            // The comparison leaves the database's callback for a background queue, with the list
            // and rows copied along. finish() comes after it, so the queue stays held until the
            // results have been handed over.
            platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([weak, list, rows, finish] {
                if (const auto self = weak.lock())
                    self->checkForNotificationsWithSubscriptions(list, rows);
                finish(std::nullopt);
            });
        });
    });
    if (!started) // signed out meanwhile
        finish(std::nullopt);
}

// Compares the service's list with the stored rows as of now, hands the outcome to the database,
// then posts it. Notifications are therefore posted from the background queue when runCheck() is
// the caller.
void QVAPI::checkForNotificationsWithSubscriptions(const TitleList& subscriptions, const QList<QVariantMap>& rows) {
    const auto decision = QVSubscriptionCheck::decide(subscriptions, QVSubscriptionCheck::rowsByIMDBID(rows),
                                                      QDateTime::fromMSecsSinceEpoch(qint64(now() * 1000)));
    QList<QVDatabase::SubscriptionRow> added, updated;
    for (const auto& unknown : decision.unknown)
        added.append({unknown.title->imdbID(), unknown.row.season, unknown.row.episode});
    for (const auto& found : decision.newEpisodes) {
        // The row moves to the episode about to be announced: for season 3 episode 4 it becomes 3
        // and 4.
        const auto row = QVSubscriptionCheck::seasonEpisodeOf(found.episode);
        updated.append({found.title->imdbID(), row.season, row.episode});
    }
    // Both lists go in one call, before any notification, so observers are not told of an episode
    // whose row has not been handed over yet.
    if (const auto db = database())
        db->recordSubscriptionCheck(added, updated);
    // Titles just added as rows are announced as subscribed, with the same notification that a
    // change made by the user posts.
    for (const auto& unknown : decision.unknown)
        postSubscriptionDidChangeNotificationWithTitle(unknown.title, true);
    for (const auto& found : decision.newEpisodes) {
        postNotificationWithName(QVAPIDidFindNewEpisodeFromSubscriptionNotification,
                                 {{QString(QVAPITitleInfoKey), QVariant::fromValue(found.title)},
                                  {QString(QVAPITitleInfoEpisodeKey), QVariant::fromValue(found.episode)}});
    }
}
