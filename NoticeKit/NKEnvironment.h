#pragma once
// What NoticeKit takes from the process around it, in one place so that tests can
// replace it: the user's preferred languages, the network timeout, and the objects that
// must live and die with the QApplication (the check timer and the network access
// manager). Main thread only.

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

namespace NKEnvironment {

// The user's preferred languages, most preferred first (QLocale's UI languages), or the
// list set for tests.
[[nodiscard]] QStringList preferredLanguages();
void setPreferredLanguages(const std::optional<QStringList>& languages);

// How long a request may stay without progress before it fails (60 s unless set for tests).
[[nodiscard]] std::chrono::milliseconds transferTimeout();
void setTransferTimeout(std::chrono::milliseconds timeout);

} // namespace NKEnvironment

// The process-wide objects of NoticeKit, children of the QApplication so that they go
// with it, and destroyed among its post routines, while it still exists. Created on first
// use on the main thread.
class NKRuntime : public QObject {
public:
    // Null while there is no QCoreApplication.
    [[nodiscard]] static NKRuntime* instance();

    QNetworkAccessManager& network() { return network_; }
    // The one repeating check timer; active while checks are scheduled. Its property
    // "userInfo" holds {"url": the URL given at scheduling, or null for the host's URL}.
    QTimer& checkTimer() { return checkTimer_; }

private:
    explicit NKRuntime(QObject* parent);

    QNetworkAccessManager network_{this};
    QTimer checkTimer_{this};
};
