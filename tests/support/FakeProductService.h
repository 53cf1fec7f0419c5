#pragma once
// A fake of the product's web service on 127.0.0.1, speaking its wire format under
// "/api/v1": accounts ("/sign-in" by password or cookie, "/sign-up",
// "/user/image/set"), the play history ("/sync", kept per access token, with a clock
// the test sets), title records ("/info"), file identification ("/identify", by name
// or by size and movie hash), the sealed remote configuration ("/config", opened
// and sealed by an envelope implementation of its own), the live-TV sources
// ("/tv/sources"), the image lists ("/images") and image files ("/files/NAME"),
// subscriptions ("/subscribe" and "/unsubscribe" by POST form, "/subscriptions", kept per
// access token, over the records of "/info") and the enciphered reports ("/report").
// Every request but the live-TV sources, image lists, image files and reports must carry a
// known access token (the
// default one or a user's); refusals are 4xx replies with {"error":{"message":...}}.
// Failures can be scripted per path.
//
// Thread-safe: the service answers on the scripted server's thread, the test
// configures it from its own.

#include "tests/support/ScriptedHttpServer.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <mutex>
#include <optional>

namespace qvtest {

class FakeProductService {
public:
    static constexpr const char* DefaultToken = "Hq7RmT2vXk9LpW4sZb6NdC3yFj8GaE5u";

    struct Failure {
        int status = 503;
        QByteArray body{};
        std::chrono::milliseconds delay{0};
        bool close = false;
        qint64 bodySize = 0; // a body of this many bytes in place of `body`
        int times = -1;      // how many requests fail (-1: all)
    };

    FakeProductService();
    ~FakeProductService();

    // "http://127.0.0.1:<port>/api/v1"
    [[nodiscard]] QUrl baseURL() const;
    ScriptedHttpServer& server() { return m_server; }
    [[nodiscard]] QList<ScriptedHttpServer::Request> requests() const { return m_server.requests(); }
    [[nodiscard]] QList<ScriptedHttpServer::Request> requestsTo(const QString& path) const;

    // An account that can sign in; its token is "token-<username>", its cookie "cookie-<username>".
    void addAccount(const QString& username, const QString& password, const QString& email = {});
    void setClock(double seconds);
    // Answers of "/info" by catalogue identifier.
    void setTitle(const QString& imdbID, const QVariantMap& record);
    // "/identify": a record by file name or by size and hash, episodes by file name.
    void identifyByName(const QString& filename, const QVariantMap& record);
    void identifyByHash(quint64 size, quint64 hash, const QVariantMap& record);
    void setEpisodes(const QString& filename, qint64 season, const QVariantList& episodes);
    // The object "/config" seals into its reply (invalid: the reply opens to `rawConfigReply`).
    void setConfigReply(const QVariantMap& object);
    void setRawConfigReply(const QByteArray& plain);
    // The live-TV sources document of "/tv/sources", which needs no access token
    // (404 until set).
    void setTVSources(const QByteArray& document);
    // "/images" (no access token): the image list of an identifier, as raw bytes
    // (404 until set); and image bytes served at imageFileURL(name).
    void setImageList(const QString& imdbID, const QByteArray& document);
    // The title catalogue's answer ("/db/item/", no token) to a search for `query` (its
    // "q", compared without case); any other search finds nothing ("[]").
    void setCatalogueResults(const QString& query, const QByteArray& document);
    void setImageFile(const QString& name, const QByteArray& bytes);
    [[nodiscard]] QUrl imageFileURL(const QString& name) const;
    // Adds an episode to a record set with setTitle(), aired at `released` ("yyyyMMdd"),
    // making its season when needed.
    void airEpisode(const QString& imdbID, qint64 season, qint64 episode, const QString& released);
    // The token's subscriptions, in the order they were made.
    [[nodiscard]] QStringList subscriptions(const QString& token) const;
    void setSubscriptions(const QString& token, const QStringList& imdbIDs);
    // What a "sg" report's reply carries under "s" (any JSON value; an empty array by default).
    void setSuggestions(const QVariant& sites);
    // The reports received, opened.
    [[nodiscard]] QList<QVariantMap> reports() const;
    void failPath(const QString& path, Failure failure);
    // Answers of `path` wait this long before they are sent (0: none).
    void delayPath(const QString& path, std::chrono::milliseconds delay);
    // Answers of `path` send their head and hold their body until `released` is set (from
    // any thread): look-ups that stay under way for as long as a test looks.
    void holdPath(const QString& path, std::shared_ptr<std::atomic_bool> released);
    void clearFailures();
    // The play history kept for a token: "imdb/season/episode" -> event object.
    [[nodiscard]] QMap<QString, QVariantMap> history(const QString& token) const;

    // The fake's own envelope, for tests that check the client against it.
    [[nodiscard]] static std::optional<QByteArray> openEnvelope(const QByteArray& envelope);
    [[nodiscard]] static QByteArray sealEnvelope(const QByteArray& body);

private:
    struct Account {
        QString username, email, password, token, cookie, image;
    };
    using Request = ScriptedHttpServer::Request;
    using Response = ScriptedHttpServer::Response;

    std::optional<Response> respond(const Request& request);
    std::optional<Response> scriptedFailure(const QString& path);
    // Under m_mutex.
    void holdIfAsked(const QString& path, Response& response) const;
    std::optional<Response> respondWithoutToken(const QString& fullPath, const Request& request);
    Response route(const QString& path, const Request& request, const QVariantMap& query);
    Response signIn(const QVariantMap& query);
    Response signUp(const QVariantMap& query);
    Response setImage(const QString& token);
    Response sync(const QString& token, const QByteArray& body);
    Response info(const QVariantMap& query);
    Response identify(const QByteArray& body);
    Response config(const QByteArray& body);
    Response subscribe(const QString& token, const QVariantMap& parameters, bool subscribed);
    Response subscriptionList(const QString& token);
    Response report(const QByteArray& body);
    std::optional<Account> accountWithToken(const QString& token) const;
    static QVariantMap userObject(const Account& account);

    mutable std::mutex m_mutex;
    QList<Account> m_accounts;
    double m_clock = 1000;
    QHash<QString, QMap<QString, QVariantMap>> m_history;   // token -> key -> event
    QHash<QString, QMap<QString, double>> m_historyStamps;  // token -> key -> server time
    QHash<QString, QVariantMap> m_titles;
    QHash<QString, QStringList> m_subscriptions; // token -> identifiers
    QVariant m_suggestions = QVariantList();
    QList<QVariantMap> m_reports;
    QHash<QString, QVariantMap> m_byName;
    QHash<QPair<quint64, quint64>, QVariantMap> m_byHash;
    QHash<QString, QVariantMap> m_episodes;
    std::optional<QVariantMap> m_config;
    QByteArray m_rawConfig;
    std::optional<QByteArray> m_tvSources;
    QHash<QString, QByteArray> m_imageLists;
    QHash<QString, QByteArray> m_catalogue; // by lower-case query
    QHash<QString, QByteArray> m_imageFiles;
    QHash<QString, Failure> m_failures;
    QHash<QString, std::chrono::milliseconds> m_delays;
    QHash<QString, std::shared_ptr<std::atomic_bool>> m_holds;
    ScriptedHttpServer m_server; // last: stops answering before the state goes
};

} // namespace qvtest
