// The search flow: providers through the cache, file-name validation, the choice per language.
#include "subtitlesearch/QVSubtitlesSearcher.h"

#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "core/QVSubtitlesPreferences.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "subtitlesearch/QVSubtitlesSearchProviderOS.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

// The state of one search, shared by its steps and the providers' answers.
struct QVSubtitlesSearcher::Search {
    std::shared_ptr<QVItem> item;
    QStringList languages;
    Completion completion;
    // Written once, before collect is dispatched, and only read from then on, so the later steps
    // use it without the mutex.
    QVSubtitlesSearchRequest request;
    QList<ProviderPtr> providers;
    std::chrono::milliseconds providerWait{0};
    std::chrono::milliseconds hashWait{0};

    std::mutex mutex; // guards everything below
    // Languages in the order their first result arrived. The table is a hash without an order, so
    // the final list of subtitles follows this one.
    QStringList languageOrder;
    QHash<QString, QVSubtitlesSearchResultList> table;
    QStringList filenames;
    QList<platform::Error> errors;
    // Set once the table holds at least as many languages as were asked for; collect then starts
    // no further providers.
    bool stop = false;
    bool closed = false; // after the wait: late answers are cached but not used
    // The winner of each language, inserted by blocks that run concurrently in choose.
    QHash<QString, QVSubtitlesSearchResultPtr> best;
};

namespace {

// collect hands these names to the parser and validate looks the parsed results up by them, so
// both must choose the name the same way.
QString filenameOfResult(const QVSubtitlesSearchResult& result) {
    return !result.filename.isEmpty() ? result.filename : result.videoFilename;
}

platform::Error noSubtitlesError() {
    return platform::Error::withDescription(
        QVSubtitlesSearchErrorDomain, 2, QCoreApplication::translate("QVSubtitlesSearcher", "No subtitles found."));
}

} // namespace

QVSubtitlesSearcher::QVSubtitlesSearcher() = default;

std::shared_ptr<QVSubtitlesSearcher> QVSubtitlesSearcher::searcher() {
    auto searcher = std::shared_ptr<QVSubtitlesSearcher>(new QVSubtitlesSearcher);
    searcher->m_parser = std::make_shared<IMDBParser>();
    searcher->addProvider(std::make_shared<QVSubtitlesSearchProviderOS>());
    return searcher;
}

std::shared_ptr<QVSubtitlesSearcher> QVSubtitlesSearcher::searcherWithProviders(const QList<ProviderPtr>& providers) {
    auto searcher = std::shared_ptr<QVSubtitlesSearcher>(new QVSubtitlesSearcher);
    searcher->m_parser = std::make_shared<IMDBParser>();
    for (const ProviderPtr& provider : providers)
        searcher->addProvider(provider);
    return searcher;
}

// Ignores null and a provider already in the list. The key stored in the preferences is read here,
// when the provider is added.
void QVSubtitlesSearcher::addProvider(const ProviderPtr& provider) {
    if (!provider)
        return;
    std::lock_guard lock(m_mutex);
    if (m_providers.contains(provider))
        return;
    const QString name = provider->name();
    if (!name.isEmpty()) {
        if (const QString key = QVSubtitlesPreferences::keyForProvider(name); !key.isEmpty())
            provider->setKey(key);
    }
    m_providers.append(provider);
}

QList<QVSubtitlesSearcher::ProviderPtr> QVSubtitlesSearcher::providers() const {
    // The caller gets a copy of the list and can walk it without the lock.
    std::lock_guard lock(m_mutex);
    return m_providers;
}

void QVSubtitlesSearcher::setFilenameParser(FilenameParser parser) {
    std::lock_guard lock(m_mutex);
    m_filenameParser = std::move(parser);
}

void QVSubtitlesSearcher::setProviderWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_mutex);
    m_providerWait = wait;
}

void QVSubtitlesSearcher::setHashWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_mutex);
    m_hashWait = wait;
}

QVSubtitlesSearcher::FilenameParser QVSubtitlesSearcher::filenameParser() const {
    std::lock_guard lock(m_mutex);
    if (m_filenameParser)
        return m_filenameParser;
    // Captures the parser, not the searcher, so the returned function stays usable on its own.
    return [parser = m_parser](const QStringList& filenames, const IMDBParser::Completion& completion) {
        parser->parseFilenames(filenames, completion);
    };
}

void QVSubtitlesSearcher::setKey(const QString& key, const QString& providerName) {
    if (!key.isEmpty() && !providerName.isEmpty())
        QVSubtitlesPreferences::setKey(key, providerName);
}

QStringList QVSubtitlesSearcher::defaultSearchLanguages() { return QVSubtitlesPreferences::defaultSearchLanguages(); }

void QVSubtitlesSearcher::searchSubtitlesWithItem(const std::shared_ptr<QVItem>& item, Completion completion) {
    if (!completion)
        return;
    auto search = std::make_shared<Search>();
    search->item = item;
    search->completion = std::move(completion);
    search->languages = QVSettingsManager::preferredSubtitlesLanguages();
    if (search->languages.isEmpty())
        search->languages = defaultSearchLanguages();
    {
        // Copies the providers and both waits in one go; changes made to the searcher afterwards
        // do not touch a search already under way.
        std::lock_guard lock(m_mutex);
        search->providers = m_providers;
        search->providerWait = m_providerWait;
        search->hashWait = m_hashWait;
    }
    prepareRequestWithItem(
        item,
        [self = shared_from_this(), search](const QVSubtitlesSearchRequest& request) {
            search->request = request;
            // collect blocks its thread for up to the provider wait, so it must not run on
            // whichever thread delivers the request.
            platform::dispatchAsyncGlobal([self, search] { self->collect(search); });
        },
        search->hashWait);
}

void QVSubtitlesSearcher::collect(const std::shared_ptr<Search>& search) {
    // Shared with the collectors: a provider that answers after the wait still leaves it.
    auto group = std::make_shared<platform::DispatchGroup>();
    for (const ProviderPtr& provider : search->providers) {
        {
            // Checked before each provider. If two languages were asked for and the first provider
            // has already answered with both, the second is not started.
            std::lock_guard lock(search->mutex);
            if (search->stop)
                break;
        }
        const QString key = cacheKeyWithRequest(search->request, search->languages, *provider);
        // Entered before the search starts, because an answer given right away would otherwise
        // leave a group it had not entered.
        group->enter();
        const auto block = [provider, search](QVSubtitlesSearchProvider::Completion done) {
            provider->searchSubtitlesWithRequest(search->request, search->languages, std::move(done));
        };
        performSearchWithBlock(block, key, [search, group](const std::optional<QVSubtitlesSearchResultList>& results,
                                                           const std::optional<platform::Error>& error) {
            {
                // Answers may arrive together on several threads. Whatever happens under this
                // lock, the group must be left afterwards, or collect waits out its full time.
                std::lock_guard lock(search->mutex);
                // After the wait the table is validated: a late answer is cached, not used.
                if (!search->closed) {
                    for (const QVSubtitlesSearchResultPtr& result : results.value_or(QVSubtitlesSearchResultList())) {
                        if (!result)
                            continue;
                        if (const QString name = filenameOfResult(*result); !name.isEmpty())
                            search->filenames.append(name);
                        if (!search->table.contains(result->language))
                            search->languageOrder.append(result->language);
                        search->table[result->language].append(result);
                        search->stop = search->table.size() >= search->languages.size();
                    }
                    // An error does not discard the results that came with it. It is kept for
                    // choose, which reports it only when no subtitles are left at all.
                    if (error)
                        search->errors.append(*error);
                }
            }
            group->leave();
        });
    }
    (void)group->wait(search->providerWait);
    {
        // Closed under the same lock as the inserts, so an answer is either wholly in the table
        // before validation or not in it at all.
        std::lock_guard lock(search->mutex);
        search->closed = true;
    }
    validate(search);
}

void QVSubtitlesSearcher::validate(const std::shared_ptr<Search>& search) {
    QStringList filenames;
    {
        // The names are copied so that the lock is not held while the parser works.
        std::lock_guard lock(search->mutex);
        filenames = search->filenames;
    }
    filenameParser()(filenames, [search](const IMDBParser::Results& parsed) {
        // The plain pointer stays good because the callback holds the search, which owns the
        // request and its item.
        const QVIMDBItemProtocol* item = search->request.imdbItem.get();
        std::lock_guard lock(search->mutex);
        for (const QString& language : search->languageOrder) {
            QVSubtitlesSearchResultList& list = search->table[language];
            // A result without a name, or one the parser did not answer for, is checked with a
            // null parser result and not dropped on that account. A language whose list becomes
            // empty stays in the order and simply has no candidates later.
            list.removeIf([&](const QVSubtitlesSearchResultPtr& result) {
                const QString name = filenameOfResult(*result);
                const std::shared_ptr<IMDBParserResult> parserResult =
                    name.isEmpty() ? nullptr : parsed.value(name);
                if (resultIsValidForItem(*result, item, parserResult.get()))
                    return false;
                QVDebugLog(u"subtitles", u"dropping %1 for item %2, invalid result"_s, result->description(),
                           item ? item->imdbID() : u"(null)"_s);
                return true;
            });
        }
        // choose blocks on downloads, so it leaves the parser's thread. The mutex is still held
        // here and choose takes it first, so this must not become a direct call.
        platform::dispatchAsyncGlobal([search] { choose(search); });
    });
}

// Loads the candidates that passed validation, keeps the best usable one per language and reports
// the outcome. It blocks until each language is done, so it belongs on a background queue.
void QVSubtitlesSearcher::choose(const std::shared_ptr<Search>& search) {
    QStringList languages;
    QHash<QString, QVSubtitlesSearchResultList> table;
    {
        std::lock_guard lock(search->mutex);
        languages = search->languageOrder;
        table = search->table;
    }
    // Languages concurrently; within one language the candidates one after another.
    platform::DispatchGroup group;
    for (const QString& language : languages) {
        // Each block gets its own copy of the candidates and needs no lock while loading.
        group.async(platform::DispatchQueue::global(), [search, language, candidates = table.value(language)] {
            QVSubtitlesSearchResultPtr chosen;
            for (const QVSubtitlesSearchResultPtr& result : candidates) {
                if (result->URL.isEmpty())
                    continue;
                const std::shared_ptr<QVSubtitles> subtitles = subtitlesWithResult(*result);
                // Result and semaphore are shared with the callback, which may still be inside
                // signal when the wait returns and this pass of the loop ends.
                auto loaded = std::make_shared<std::pair<std::optional<QByteArray>, std::optional<platform::Error>>>();
                auto done = std::make_shared<platform::DispatchSemaphore>(0);
                // The wait that follows has no time limit, so this completion has to be called in
                // every case, failure included.
                subtitles->dataWithCompletion([loaded, done](const std::optional<QByteArray>& data,
                                                             const std::optional<platform::Error>& error) {
                    *loaded = {data, error};
                    done->signal();
                });
                (void)done->wait();
                // A failed load only rules out this candidate and the next one is tried. The error
                // is logged but not added to the search's errors.
                if (loaded->second) {
                    QVDebugLog(u"subtitles", u"error loading data from subtitles at %1: %2"_s, result->URL,
                               *loaded->second);
                    continue;
                }
                // A file that loads empty is no subtitles, whatever its rank.
                if (!loaded->first || loaded->first->isEmpty())
                    continue;
                // The first candidate that loads is taken, and a later one has to beat it, judged
                // against the name of the file that will play.
                if (!chosen || resultIsBetterThanResult(*result, *chosen, search->request.filename))
                    chosen = result;
            }
            if (chosen) {
                std::lock_guard lock(search->mutex);
                search->best.insert(language, chosen);
            }
        });
    }
    (void)group.wait();
    SubtitlesList subtitles;
    std::optional<platform::Error> error;
    {
        std::lock_guard lock(search->mutex);
        // Goes by arrival order, not by which download finished first, and passes over languages
        // without a winner.
        for (const QString& language : languages) {
            if (const QVSubtitlesSearchResultPtr best = search->best.value(language))
                subtitles.append(subtitlesWithResult(*best));
        }
        // An error is reported only with an empty list. The first provider error goes before the
        // general "No subtitles found."
        if (subtitles.isEmpty())
            error = search->errors.isEmpty() ? noSubtitlesError() : search->errors.first();
    }
    // The caller's completion runs on the main thread, after the lock is released, so it may start
    // another search.
    platform::dispatchAsyncMain([search, subtitles, error] { search->completion(subtitles, error); });
}
