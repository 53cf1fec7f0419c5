/*
 * Builds sample series records and a fixture that publishes a client, a database and an image
 * store as the current account services. SetUp encodes one poster before the server can hand it
 * out, then creates the client and the store, and installs the getters last. Those getters capture
 * the fixture, so TearDown deletes the windows first, withdraws the services next and leaves the
 * base class for the end. The alert helpers work on whichever message boxes are visible at the
 * time of the call.
 */
#pragma once
// The account views against the fake product service: a web API client with its own
// database, an image store, and a server of posters (a grey PNG per path, some of them
// slow). The views find these through QVAccountsServices. Main thread.

#include "tests/catalogue/APITestSupport.h"

#include "accounts/QVAccountsServices.h"
#include "core/kd/KDImageStore.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QMessageBox>
#include <QTest>

namespace accountstest {

using namespace Qt::StringLiterals;

inline QVariantMap episodeObject(qint64 number, const QString& released) {
    return {{u"number"_s, number}, {u"released"_s, released}};
}

// A series with season 1 aired up to episode 2 and episode 3 released on `next` (none when empty).
inline QVariantMap seriesObject(const QString& imdbID, qint64 id, const QString& next = {}, const QUrl& poster = {}) {
    QVariantList episodes{episodeObject(1, u"20200101"_s), episodeObject(2, u"20200108"_s)};
    // The date goes in unchanged, so the caller decides whether episode 3 is past or still to
    // come.
    if (!next.isEmpty())
        episodes.append(episodeObject(3, next));
    QVariantMap record{{u"imdb_id"_s, imdbID},
                       {u"id"_s, id},
                       {u"title"_s, u"Series "_s + imdbID},
                       {u"kind"_s, u"series"_s},
                       {u"subscriptions"_s, 3},
                       {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, episodes}}}}};
    // Without a poster the record has no "images" key at all, rather than an empty address.
    if (!poster.isEmpty())
        record.insert(u"images"_s, QVariantMap{{u"poster"_s, poster.toString()}});
    return record;
}

class AccountsTest : public apitest::APITest {
protected:
    void SetUp() override {
        // The base class goes first, since the client and the database used below come from it.
        APITest::SetUp();
        QImage poster(20, 30, QImage::Format_RGB32);
        poster.fill(QColor(200, 40, 40));
        QBuffer buffer(&posterBytes);
        buffer.open(QIODevice::WriteOnly);
        poster.save(&buffer, "PNG");
        // The responder reads posterBytes when a request arrives, on the server's own thread, so
        // the PNG is complete by now and must not be changed while the server runs.
        posters.setResponder([this](const qvtest::ScriptedHttpServer::Request& request) {
            auto response = qvtest::ScriptedHttpServer::Response::withBody(posterBytes, "image/png");
            // Only the path counts: "/slow/1.png" waits 400 ms, while "slow" in the query string
            // has no effect.
            if (request.path().contains("slow"))
                response.delay = std::chrono::milliseconds(400);
            return std::optional(response);
        });
        api = makeClient();
        images = KDImageStore::create({});
        QVAccountsServices services;
        // Each getter reads the member when called, so a test that replaces api or images later is
        // seen by the next call.
        services.api = [this] { return api; };
        // The same object as services.database below, under its store type and with shared
        // ownership.
        services.store = [this] { return std::static_pointer_cast<QVSubscriptionStore>(database); };
        services.images = [this] { return images; };
        services.database = [this] { return database; };
        QVAccountsServices::setCurrent(services);
    }
    void TearDown() override {
        // Deleting one window can delete another that it owns; the QPointer then turns null and
        // the delete below does nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        // Runs pending deleteLater() calls now, while the services that those objects may still
        // use are in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVAccountsServices::setCurrent({});
        APITest::TearDown();
    }

    // The visible alerts' texts.
    static QStringList alertTexts() {
        QStringList texts;
        for (QMessageBox* alert : qvtest::visibleWidgets<QMessageBox>())
            texts.append(alert->text());
        return texts;
    }
    static void closeAlerts() {
        // Finishes each alert with result 0, as if answered without a particular button; the
        // events this queues are handled before returning.
        for (QMessageBox* alert : qvtest::visibleWidgets<QMessageBox>())
            alert->done(0);
        QCoreApplication::processEvents();
    }

    // Declared before posters and so destroyed after it, which keeps the bytes alive for as long
    // as the server can call its responder.
    QByteArray posterBytes;
    qvtest::ScriptedHttpServer posters;
    std::shared_ptr<KDImageStore> images;
};

} // namespace accountstest
