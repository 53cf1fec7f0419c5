/*
 * Posts the sign-in request on the application object's thread: directly when called there, queued
 * when called from another.
 */
#include "app/QVEventsManager.h"

#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

QVEventsManager& QVEventsManager::sharedManager() {
    static QVEventsManager manager;
    return manager;
}

void QVEventsManager::requestSignIn() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        platform::NotificationCenter::defaultCenter().post(QString(QVEventsManagerRequestSignInNotification));
    });
}
