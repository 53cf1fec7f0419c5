/*
 * Supplies the searcher tests with a provider that answers from preset fields, and with short
 * builders for search results and parsed-name tables.
 */
#include "tests/subtitlesearch/SearchTestItems.h"

#include "platform/dispatch/DispatchQueue.h"

namespace searchtest {

void ScriptedProvider::searchSubtitlesWithRequest(const QVSubtitlesSearchRequest& request,
                                                  const QStringList& languages, Completion completion) {
    ++calls;
    {
        // The lock covers only the recorded arguments and is released before the answer is
        // scheduled.
        std::lock_guard lock(mutex);
        lastRequest = request;
        lastLanguages = languages;
    }
    // The block reads results and error when it runs, not when the search starts. It also holds a
    // bare this, so the provider must outlive the delay.
    platform::DispatchQueue::global()->after(delay, [this, completion] { completion(results, error); });
}

QVSubtitlesSearchResultPtr result(const QString& language, const QUrl& url, const QString& filename, float confidence) {
    auto result = std::make_shared<QVSubtitlesSearchResult>();
    result->language = language;
    result->URL = url;
    result->filename = filename;
    result->format = 1;
    result->confidence = confidence;
    return result;
}

IMDBParser::Results parsedTable(const QList<std::tuple<QString, QString, qint64, QList<qint64>>>& rows) {
    IMDBParser::Results results;
    for (const auto& [name, id, season, episodes] : rows) {
        // Each row gets its own item, which carries just the id; season and episodes go into the
        // parser result.
        auto item = std::make_shared<IMDBItem>();
        item->setImdbId(id);
        results.insert(name, std::make_shared<IMDBParserResult>(item, season, episodes));
    }
    return results;
}

} // namespace searchtest
