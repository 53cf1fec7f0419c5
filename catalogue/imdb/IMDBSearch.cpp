/*
 * Turns a title and a kind into catalogue query parameters, sends them through IMDBURLSession and
 * builds an IMDBItem from the first usable entry of the reply. Single lookups and batches share
 * the same parameter building and reply reading. A batch asks the cache for all its queries first
 * and starts a normal lookup only for those left over. The catalogue address is fixed at
 * construction.
 */
#include "catalogue/imdb/IMDBSearch.h"

#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"
#include "platform/foundation/Bundle.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString CataloguePath = u"/api/v1/db/item/"_s;

std::optional<QString> typeParameter(qint64 type) {
    switch (type) {
    case IMDBItem::TypeMovie:
        return u"m"_s;
    case IMDBItem::TypeSeries:
        return u"s"_s;
    case IMDBItem::TypeEpisode:
        return u"e"_s;
    default:
        return std::nullopt;
    }
}

// The comparison is case-sensitive, and 0 marks a kind that itemFromResult() rejects.
qint64 itemType(const QString& type) {
    if (type == u"movie")
        return IMDBItem::TypeMovie;
    if (type == u"series")
        return IMDBItem::TypeSeries;
    if (type == u"episode")
        return IMDBItem::TypeEpisode;
    return 0;
}

// A missing number reads as 0, so the item can't tell "absent" from a real zero.
qint64 integerForKey(const QVariantMap& map, const QString& key) {
    const auto number = DictionaryQV::numberForKey(map, key);
    return number ? number->longLongValue() : 0;
}

// Scores beyond a float's range saturate instead of overflowing the conversion.
float floatValue(double value) {
    // Converting a double outside the float range is undefined behaviour, hence the clamp before
    // the cast. NaN fails both comparisons and passes through unchanged.
    constexpr double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : value < -limit ? -limit : value);
}

QStringList stringsOf(const QVariantList& list) {
    QStringList strings;
    for (const QVariant& value : list) {
        if (const auto string = DictionaryQV::stringValue(value))
            strings.append(*string);
    }
    return strings;
}

// Entries that aren't dictionaries or give no item are skipped, so one bad entry doesn't hide a
// good one behind it. A reply that isn't an array counts as no result, not as an error.
std::shared_ptr<IMDBItem> firstItem(const QVariant& reply) {
    const auto results = DictionaryQV::arrayValue(reply);
    if (!results)
        return nullptr;
    for (const QVariant& element : *results) {
        const auto result = DictionaryQV::dictValue(element);
        if (auto item = result ? IMDBSearch::itemFromResult(*result) : nullptr)
            return item;
    }
    return nullptr;
}

QVariantMap parametersOf(const QString& query, qint64 type) {
    QVariantMap parameters{{u"q"_s, query}};
    // Without a "t" parameter the query doesn't restrict the kind.
    if (const auto t = typeParameter(type))
        parameters.insert(u"t"_s, *t);
    return parameters;
}

} // namespace

QUrl IMDBSearch::defaultCatalogueURL() {
    const QUrl service(
        platform::Bundle::main().objectForInfoDictionaryKey(ErrorQV::ServiceURLInfoKey).toString());
    QUrl url;
    url.setScheme(u"http"_s);
    // The bundle's port is used only together with the bundle's host; with the fallback host, -1
    // leaves the port out of the address.
    url.setHost(service.host().isEmpty() ? ErrorQV::serviceHost() : service.host());
    url.setPort(service.host().isEmpty() ? -1 : service.port());
    url.setPath(CataloguePath);
    return url;
}

IMDBSearch::IMDBSearch()
    : IMDBSearch(defaultCatalogueURL()) {}

IMDBSearch::IMDBSearch(QUrl catalogueURL)
    : m_catalogueURL(std::move(catalogueURL)) {}

void IMDBSearch::resultWithQuery(const QString& query, qint64 type, Completion completion) {
    JSONTaskWithParameters(parametersOf(query, type),
                           [completion = std::move(completion)](const std::optional<QVariant>& object,
                                                                const std::optional<platform::Error>& error) {
                               // A null item without an error means that the request worked but
                               // held no usable title.
                               if (error)
                                   completion(nullptr, error);
                               else
                                   completion(object ? firstItem(*object) : nullptr, std::nullopt);
                           });
}

void IMDBSearch::resultsWithQueries(const QList<Query>& queries, const IndexedCompletion& completion) {
    QList<QVariantMap> parameterLists;
    parameterLists.reserve(queries.size());
    for (const Query& query : queries)
        parameterLists.append(parametersOf(query.query, query.type));
    // The list has one entry per query, in the same order, so the index i is valid in both lists
    // below.
    const QList<std::optional<QVariant>> cached = IMDBURLSession::cachedJSONObjects(m_catalogueURL, parameterLists);
    for (qsizetype i = 0; i < queries.size(); ++i) {
        if (cached[i])
            completion(i, firstItem(*cached[i]), std::nullopt);
    }
    // Lookups start only after the cached answers have been delivered. Each one captures its own
    // index, since replies may arrive in another order than they were asked for.
    for (qsizetype i = 0; i < queries.size(); ++i) {
        if (!cached[i])
            resultWithQuery(queries[i].query, queries[i].type,
                            [completion, i](const std::shared_ptr<IMDBItem>& item,
                                            const std::optional<platform::Error>& error) {
                                completion(i, item, error);
                            });
    }
}

void IMDBSearch::JSONTaskWithParameters(const QVariantMap& parameters, IMDBURLSession::JSONHandler handler) {
    IMDBURLSession::JSONTaskWithURL(m_catalogueURL, parameters, std::move(handler));
}

std::shared_ptr<IMDBItem> IMDBSearch::itemFromResult(const QVariantMap& result) {
    const auto id = DictionaryQV::numberForKey(result, u"id"_s);
    // A boolean is refused explicitly because it could otherwise pass as the number 1.
    if (!id || id->isBool() || id->longLongValue() <= 0)
        return nullptr;
    const qint64 type = itemType(DictionaryQV::stringForKey(result, u"type"_s).value_or(QString()));
    if (type == 0)
        return nullptr;
    auto item = std::make_shared<IMDBItem>();
    // Pads the number to at least seven digits: 123 becomes "tt0000123", while 12345678 stays
    // whole as "tt12345678".
    item->setImdbId(u"tt%1"_s.arg(id->longLongValue(), 7, 10, QChar(u'0')));
    item->setType(type);
    item->setTitle(DictionaryQV::stringForKey(result, u"title"_s).value_or(QString()));
    item->setYear(integerForKey(result, u"year"_s));
    item->setEndYear(integerForKey(result, u"end_year"_s));
    if (const auto countries = DictionaryQV::arrayForKey(result, u"countries"_s))
        item->setCountries(stringsOf(*countries));
    if (const auto score = DictionaryQV::numberForKey(result, u"score"_s))
        item->setScore(floatValue(score->doubleValue()));
    item->setVotes(integerForKey(result, u"votes"_s));
    // An absent or empty image leaves the item's image address unset here.
    if (const auto image = DictionaryQV::stringForKey(result, u"image"_s); image && !image->isEmpty())
        item->setImageURL(*image);
    return item;
}
