#pragma once
// Asks the product service's catalogue for one title by name and kind and turns
// the answer into an IMDBItem. The release-name parser is its caller; tests give
// the parser a subclass that answers without a network. Held by std::shared_ptr;
// its operations may be called from any thread, and the completion runs where the
// URL session answers (at once on a cache hit, otherwise on a global queue).

#include "catalogue/imdb/IMDBItem.h"
#include "catalogue/imdb/IMDBURLSession.h"

#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class IMDBSearch {
public:
    using Completion = std::function<void(const std::shared_ptr<IMDBItem>& item,
                                          const std::optional<platform::Error>& error)>;

    // "http://<service host and port>/api/v1/db/item/", from the bundle information.
    [[nodiscard]] static QUrl defaultCatalogueURL();

    IMDBSearch();
    explicit IMDBSearch(QUrl catalogueURL);
    virtual ~IMDBSearch() = default;

    const QUrl& catalogueURL() const { return m_catalogueURL; }

    // `type` 1 asks for a movie, 2 a series, 3 an episode, anything else any kind.
    // The completion receives the first usable title of the reply, or nothing.
    virtual void resultWithQuery(const QString& query, qint64 type, Completion completion);

    struct Query {
        QString query;
        qint64 type = 0;
    };
    using IndexedCompletion = std::function<void(qsizetype index, const std::shared_ptr<IMDBItem>& item,
                                                 const std::optional<platform::Error>& error)>;
    // Many lookups at once, each answered as resultWithQuery() answers it, with its index
    // in `queries`: the replies the URL session's cache holds are read in one go and
    // answered at once, on the calling thread; the rest go through resultWithQuery(), in
    // order.
    void resultsWithQueries(const QList<Query>& queries, const IndexedCompletion& completion);

    void JSONTaskWithParameters(const QVariantMap& parameters, IMDBURLSession::JSONHandler handler);

    // The item of one title object of a reply; nothing when its "id" or "type" is unusable.
    [[nodiscard]] static std::shared_ptr<IMDBItem> itemFromResult(const QVariantMap& result);

private:
    QUrl m_catalogueURL;
};
