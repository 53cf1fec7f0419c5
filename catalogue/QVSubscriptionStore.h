#pragma once
// Where title records ask whether the user is subscribed to a title: the product
// database implements it; tests hand in a fake. Implementations say on which
// thread the completion runs (the database: the main thread).

#include <QString>

#include <functional>

class QVSubscriptionStore {
public:
    virtual ~QVSubscriptionStore() = default;

    virtual void isSubscribedToIMDBID(const QString& imdbID,
                                      std::function<void(bool subscribed)> completion) = 0;
};
