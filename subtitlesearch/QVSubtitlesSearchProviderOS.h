#pragma once
// The OpenSubtitles provider: signs in with "LogIn" for a token kept 300 s (one
// sign-in at a time), then searches with "SearchSubtitles" twice, by movie hash and
// file size and then by catalogue identifier, and turns the rows into results (SRT
// over http or https only). Translates between two-letter codes and the service's.
//
// Thread rules: every member is thread-safe. A query may start on any thread; its
// completion runs on the main thread whenever a call was made, else on the caller's
// thread. A caller that finds no valid token waits for the running sign-in, off the
// main thread: a query started on the main thread continues on a global queue.

#include "platform/dispatch/DispatchSemaphore.h"
#include "subtitlesearch/QVSubtitlesSearchRecords.h"

#include <QHash>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QVXMLRPCRequest;

class QVSubtitlesSearchProviderOS final : public QVSubtitlesSearchProvider,
                                          public std::enable_shared_from_this<QVSubtitlesSearchProviderOS> {
public:
    // Seconds since 1970.
    using Clock = std::function<double()>;

    // The bundle information key of the endpoint, and the endpoint without one.
    static constexpr QLatin1StringView EndpointInfoKey{"QVOpenSubtitlesURL"};
    static constexpr QLatin1StringView DefaultEndpoint{"http://api.opensubtitles.org/xml-rpc"};
    // A token is used for less than this many seconds.
    static constexpr double SessionLifetime = 300.0;

    explicit QVSubtitlesSearchProviderOS(QUrl endpoint = {}, Clock clock = {});

    // The bundle's "QVOpenSubtitlesURL", or the public endpoint.
    [[nodiscard]] static QUrl defaultEndpoint();

    QString name() const override;
    bool setKey(const QString& key) override;
    QString key() const;
    void searchSubtitlesWithRequest(const QVSubtitlesSearchRequest& request, const QStringList& languages,
                                    Completion completion) override;

    // The two-letter codes the service knows.
    [[nodiscard]] static QStringList availableLanguages();
    // Service codes of the languages known, joined by ",".
    [[nodiscard]] static QString stringWithLanguages(const QStringList& languages);
    // Lower-case hexadecimal without leading zeros.
    [[nodiscard]] static QString stringWithMovieHash(quint64 hash);
    // The two-letter code of a service code; empty when unknown.
    [[nodiscard]] static QString isoLanguageWithOSLanguage(const QString& language);
    // "tt" and at least seven digits for a positive integer string; empty otherwise.
    [[nodiscard]] static QString imdbIDStringWithString(const QString& text);
    // The results of one answer (its first object's "data" rows).
    [[nodiscard]] static QVSubtitlesSearchResultList resultsWithObjects(const QVariantList& objects);

    bool hasValidSession() const;

private:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;

    void ensureSignWithCompletion(ErrorCompletion completion);
    void signInAfterWaiting(ErrorCompletion completion);
    void performSearchWithLanguages(const QStringList& languages, const QVariantMap& query, Completion completion);
    std::shared_ptr<QVXMLRPCRequest> startRequest(const QString& method, const QVariantList& parameters,
                                                  std::function<void(const std::optional<QVariantList>&,
                                                                     const std::optional<platform::Error>&)> done);
    void forgetRequest(const QVXMLRPCRequest* request);
    static QVariantMap catalogueQueryWithRequest(const QVSubtitlesSearchRequest& request);

    const QUrl m_endpoint;
    const Clock m_clock;
    platform::DispatchSemaphore m_signInSema{1};
    mutable std::mutex m_mutex;
    QString m_key;
    QString m_session;
    double m_sessionStarted = 0;
    std::vector<std::shared_ptr<QVXMLRPCRequest>> m_requests;
};
