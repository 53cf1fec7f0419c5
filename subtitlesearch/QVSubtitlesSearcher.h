#pragma once
// Finds online subtitles for an item about to play: builds a request (movie hash, file
// size, file name, catalogue identity), asks each provider in the user's languages
// (answers cached a day, stale answers used when a provider gives nothing), drops
// results whose file name names another title, season or episode, and hands back at
// most one QVSubtitles per language: the best result whose file loads and is not empty.
//
// Thread rules: every member is thread-safe; the completion runs once, on the main
// queue. A search runs on global queues and blocks pool threads only on its own waits.

#include "catalogue/imdb/IMDBParser.h"
#include "platform/foundation/Error.h"
#include "subtitles/QVSubtitles.h"
#include "subtitlesearch/QVSubtitlesSearchRecords.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QVItem;

class QVSubtitlesSearcher : public std::enable_shared_from_this<QVSubtitlesSearcher> {
public:
    using SubtitlesList = QList<std::shared_ptr<QVSubtitles>>;
    using Completion = std::function<void(const SubtitlesList& subtitles, const std::optional<platform::Error>& error)>;
    using ProviderPtr = std::shared_ptr<QVSubtitlesSearchProvider>;
    // Names to parser results (names not identified are absent); completes once, on any thread.
    using FilenameParser = std::function<void(const QStringList& filenames, const IMDBParser::Completion& completion)>;
    using RequestCompletion = std::function<void(const QVSubtitlesSearchRequest& request)>;
    using HashCompletion = std::function<void(quint64 hash, qint64 size)>;

    static constexpr std::chrono::milliseconds DefaultProviderWait{30'000};
    // How long a search waits for the film's hash: reading a file of a share whose server
    // went quiet waits as long as the server does, and the search then goes on without it.
    static constexpr std::chrono::milliseconds DefaultHashWait{5'000};
    static constexpr double CacheLifetime = 86400;

    // With the OpenSubtitles provider and the release-name parser.
    [[nodiscard]] static std::shared_ptr<QVSubtitlesSearcher> searcher();
    // With these providers only (for tests and tools).
    [[nodiscard]] static std::shared_ptr<QVSubtitlesSearcher> searcherWithProviders(const QList<ProviderPtr>& providers);

    // Ignores null and a provider already added; hands it the key stored under its name.
    void addProvider(const ProviderPtr& provider);
    QList<ProviderPtr> providers() const;

    // How results' file names are identified; the release-name parser by default.
    void setFilenameParser(FilenameParser parser);
    // How long providers get before the file names are parsed.
    void setProviderWait(std::chrono::milliseconds wait);
    // How long the film's hash is waited for before the providers are asked without it.
    void setHashWait(std::chrono::milliseconds wait);

    void searchSubtitlesWithItem(const std::shared_ptr<QVItem>& item, Completion completion);

    // The provider keys and default languages, shared with the remote configuration
    // and the settings store (core/QVSubtitlesPreferences).
    static void setKey(const QString& key, const QString& providerName);
    [[nodiscard]] static QStringList defaultSearchLanguages();

    // The steps, for tests.
    // Each completes once: with the hash, or without it (0, -1) once `hashWait` has passed.
    static void prepareRequestWithItem(const std::shared_ptr<QVItem>& item, RequestCompletion completion,
                                       std::chrono::milliseconds hashWait = DefaultHashWait);
    static void prepareMovieHashWithItem(const std::shared_ptr<QVItem>& item, HashCompletion completion,
                                         std::chrono::milliseconds hashWait = DefaultHashWait);
    [[nodiscard]] static QString cacheKeyWithRequest(const QVSubtitlesSearchRequest& request,
                                                     const QStringList& languages,
                                                     const QVSubtitlesSearchProvider& provider);
    static void performSearchWithBlock(const std::function<void(QVSubtitlesSearchProvider::Completion)>& block,
                                       const QString& cacheKey, QVSubtitlesSearchProvider::Completion done);
    [[nodiscard]] static bool resultIsValidForItem(const QVSubtitlesSearchResult& result,
                                                   const QVIMDBItemProtocol* item,
                                                   const IMDBParserResult* parserResult);
    [[nodiscard]] static bool resultIsBetterThanResult(const QVSubtitlesSearchResult& result,
                                                       const QVSubtitlesSearchResult& best, const QString& basename);
    [[nodiscard]] static qsizetype maximumLengthOfPrefix(const QString& a, const QString& b);
    [[nodiscard]] static std::shared_ptr<QVSubtitles> subtitlesWithResult(const QVSubtitlesSearchResult& result);

private:
    QVSubtitlesSearcher();
    struct Search;
    void collect(const std::shared_ptr<Search>& search);
    void validate(const std::shared_ptr<Search>& search);
    static void choose(const std::shared_ptr<Search>& search);
    FilenameParser filenameParser() const;

    mutable std::mutex m_mutex;
    QList<ProviderPtr> m_providers;
    FilenameParser m_filenameParser;
    std::shared_ptr<IMDBParser> m_parser;
    std::chrono::milliseconds m_providerWait = DefaultProviderWait;
    std::chrono::milliseconds m_hashWait = DefaultHashWait;
};
