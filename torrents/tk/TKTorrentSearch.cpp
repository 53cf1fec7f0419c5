/*
 * Learns a site's search template from its pages and runs queries with it. Discovery is a chain of
 * static steps that hand one completion along: the site's page leads either to an OpenSearch
 * description, whose templates are tried as RSS and then as HTML, or to a search form, whose
 * result page must yield torrents. The outcome is an object holding just the site and the
 * template. A query fills the template, fetches it, parses the answer, and filters and sorts the
 * results; an empty list is reported as an error.
 */
#include "torrents/tk/TKTorrentSearch.h"

#include "torrents/tk/TKError.h"
#include "torrents/tk/TKHTMLParser.h"

#include <QUuid>

#include <algorithm>

// The marker is a URL fragment, which HTTP clients do not send to the server. It stays in the
// template and in the filled URL, where it tells torrentsWithData how to read the answer.
const QString TKTorrentSearch::HTMLMarker = QStringLiteral("#html=1");
const QString TKTorrentSearch::SearchTerms = QStringLiteral("{searchTerms}");

namespace {

// Used both to probe an HTML template during discovery and to test a finished search object.
const QString kTestQuery = QStringLiteral("xxx");

// Treats a missing template and an empty one alike, so callers need a single test for failure.
bool nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// Discovery from one URL string: a search object only for a non-empty template.
void discoverWithURLString(const QString& urlString, const TKTorrentSearch::Completion& completion) {
    TKTorrentSearch::searchTemplateWithURL(
        QUrl(urlString), [urlString, completion](const std::optional<QString>& templ,
                                                 const std::optional<platform::Error>& error) {
            // The URL string is passed as the site with its scheme, and the factory normalizes it.
            if (nonEmpty(templ))
                completion(TKTorrentSearch::torrentSearchWithSiteTemplate(urlString, *templ), std::nullopt);
            else
                completion(nullptr, error);
        });
}

} // namespace

TKTorrentSearch::TKTorrentSearch(QString site, QString searchTemplate)
    : m_site(std::move(site))
    , m_searchTemplate(std::move(searchTemplate)) {}

// The constructor is private, so the object is made with new here; std::make_shared could not
// reach it. Both strings are normalized before they are stored, and as the members are const they
// stay that way.
TKTorrentSearch::Ptr TKTorrentSearch::torrentSearchWithSiteTemplate(const QString& site, const QString& searchTemplate) {
    const QString source = site.isEmpty() ? TKURLTask::siteStringByNormalizingWithString(searchTemplate) : site;
    return Ptr(new TKTorrentSearch(TKURLTask::siteStringByNormalizingWithString(source),
                                   TKURLTask::stringByNormalizingURLString(searchTemplate)));
}

TKTorrentSearch::Ptr TKTorrentSearch::torrentSearchWithTemplate(const QString& searchTemplate) {
    return torrentSearchWithSiteTemplate(QString(), searchTemplate);
}

void TKTorrentSearch::torrentSearchWithSiteCompletion(const QString& site, Completion completion) {
    if (!completion)
        return;
    const QString lower = site.toLower();
    // The lower-case copy serves this test only; the request uses the site as typed. A site with
    // its own scheme is tried once, with no fallback to the other scheme.
    if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"))) {
        discoverWithURLString(site, completion);
        return;
    }
    discoverWithURLString(QStringLiteral("https://") + site,
                          [site, completion](const Ptr& search, const std::optional<platform::Error>&) {
                              if (search)
                                  completion(search, std::nullopt);
                              else
                                  discoverWithURLString(QStringLiteral("http://") + site, completion);
                          });
}

void TKTorrentSearch::testedTorrentSearchWithSite(const QString& site, Completion completion) {
    if (!completion)
        return;
    torrentSearchWithSiteCompletion(site, [completion](const Ptr& search, const std::optional<platform::Error>& error) {
        if (!search)
            return completion(nullptr, error);
        // The inner lambda keeps the search object alive until the test ends, so that it can be
        // handed to the caller. The test fails on an empty result too, so a working template
        // without matches for the test query is refused.
        search->searchTestWithCompletion([search, completion](const std::optional<platform::Error>& testError) {
            if (testError)
                completion(nullptr, testError);
            else
                completion(search, std::nullopt);
        });
    });
}

QString TKTorrentSearch::stringWithSearchTemplate(const QString& searchTemplate, const QString& query) {
    // QString::replace changes the string in place, so the work is done on a copy and the template
    // stays reusable.
    QString filled = searchTemplate;
    return filled.replace(SearchTerms, TKURLTask::stringByURLEncodingString(query));
}

void TKTorrentSearch::searchTemplateWithURL(const QUrl& url, TemplateCompletion completion) {
    TKURLTask::dataTaskWithURL(url, [completion](const std::optional<QByteArray>& data, const TKURLResponse& response,
                                                 const std::optional<platform::Error>& error) {
        // A request error goes before the status check, because the response may mean little when
        // the request itself failed.
        if (error)
            return completion(std::nullopt, error);
        if (auto statusError = TKError::errorWithURLResponse(response))
            return completion(std::nullopt, statusError);
        const QByteArray page = data.value_or(QByteArray());
        // A linked OpenSearch description settles the matter: if it leads to no template, the
        // search form of this page is not tried as a second choice.
        if (const std::optional<QUrl> openSearch = openSearchURLWithData(page, response))
            searchTemplateWithOpenSearchURL(*openSearch, completion);
        else
            htmlSearchTemplateWithData(page, response, completion);
    });
}

void TKTorrentSearch::searchTemplateWithOpenSearchURL(const QUrl& url, TemplateCompletion completion) {
    TKURLTask::dataTaskWithURL(url, [completion](const std::optional<QByteArray>& data, const TKURLResponse& response,
                                                 const std::optional<platform::Error>& error) {
        if (error)
            return completion(std::nullopt, error);
        if (auto statusError = TKError::errorWithURLResponse(response))
            return completion(std::nullopt, statusError);
        const auto templates = searchTemplatesWithData(data.value_or(QByteArray()), response);
        // A description that cannot be parsed becomes an empty dictionary, which gives no template
        // and so ends in the same error as one without usable types. The response is captured by
        // copy because the answer may come only after further requests.
        rssTemplateWithTemplates(templates.value_or(TemplateDictionary()),
                                 [completion, response](const std::optional<QString>& templ) {
                                     if (nonEmpty(templ))
                                         completion(templ, std::nullopt);
                                     else
                                         completion(std::nullopt,
                                                    TKError::errorWithCode(TKErrorNoSearchTemplate, response));
                                 });
    });
}

void TKTorrentSearch::rssTemplateWithTemplates(const TemplateDictionary& templates,
                                               OptionalTemplateCompletion completion) {
    // A missing key gives an empty string, so an absent type and an empty template are handled
    // alike. An RSS template is taken without a trial request; an HTML one costs one request to
    // look for a feed, and a second if none is found.
    const QString rss = templates.value(QStringLiteral("application/rss+xml"));
    if (!rss.isEmpty())
        return completion(rss);
    const QString html = templates.value(QStringLiteral("text/html"));
    if (html.isEmpty())
        return completion(std::nullopt);
    rssTemplateWithHTMLTemplate(html, [html, completion](const std::optional<QString>& feed) {
        if (nonEmpty(feed))
            completion(feed);
        else
            htmlTemplateWithHTMLTemplate(html, completion);
    });
}

void TKTorrentSearch::rssTemplateWithHTMLTemplate(const QString& htmlTemplate, OptionalTemplateCompletion completion) {
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString filled = stringWithSearchTemplate(htmlTemplate, marker);
    TKURLTask::dataTaskWithURL(QUrl(filled), [filled, marker, completion](const std::optional<QByteArray>& data,
                                                                          const TKURLResponse& response,
                                                                          const std::optional<platform::Error>&) {
        // The request error is not passed on. Finding no feed is an ordinary outcome here, after
        // which the caller tries the HTML page itself.
        if (!data)
            return completion(std::nullopt);
        // Links on the page are resolved against the URL that was asked for.
        TKURLResponse asked = response;
        asked.url = QUrl(filled);
        completion(rssAlternateTemplateWithData(*data, asked, marker));
    });
}

void TKTorrentSearch::htmlTemplateWithHTMLTemplate(const QString& htmlTemplate, OptionalTemplateCompletion completion) {
    const QString filled = stringWithSearchTemplate(htmlTemplate, kTestQuery);
    TKURLTask::dataTaskWithURL(QUrl(filled), [htmlTemplate, completion](const std::optional<QByteArray>& data,
                                                                        const TKURLResponse& response,
                                                                        const std::optional<platform::Error>&) {
        const auto torrents = TKHTMLParser::torrentsWithData(data.value_or(QByteArray()), response);
        if (torrents && !torrents->isEmpty())
            completion(htmlTemplate + HTMLMarker);
        else
            completion(std::nullopt);
    });
}

void TKTorrentSearch::htmlSearchTemplateWithData(const QByteArray& data, const TKURLResponse& response,
                                                 TemplateCompletion completion) {
    const std::optional<QString> form = formTemplateWithData(data, response);
    if (!nonEmpty(form))
        return completion(std::nullopt, TKError::errorWithCode(TKErrorNoSearchTemplate, response));
    // A form only suggests a template; it is accepted once its result page has given torrents.
    // This road does not look for an RSS feed.
    htmlTemplateWithHTMLTemplate(*form, [completion, response](const std::optional<QString>& templ) {
        if (nonEmpty(templ))
            completion(templ, std::nullopt);
        else
            completion(templ, TKError::errorWithCode(TKErrorNoSearchTemplate, response));
    });
}

std::shared_ptr<TKDataTask> TKTorrentSearch::searchWithQuery(const QString& query, TorrentsCompletion completion) const {
    if (!completion)
        return nullptr;
    const QString filled = stringWithSearchTemplate(m_searchTemplate, query);
    // The lambda captures copies and not the search object, so the object may be released while
    // the request runs.
    return TKURLTask::dataTaskWithURL(
        QUrl(filled), [filled, query, completion](const std::optional<QByteArray>& data, const TKURLResponse& response,
                                                  const std::optional<platform::Error>& error) {
            if (error)
                return completion({}, error);
            if (auto statusError = TKError::errorWithURLResponse(response))
                return completion({}, statusError);
            // The filled URL is passed along because it still holds the HTML marker. An answer
            // that cannot be parsed becomes an empty list in the filter, so it ends in the same
            // "no results" error as an answer without matches.
            const QList<TKTorrentPtr> torrents =
                filteredAndSortedTorrents(torrentsWithData(filled, data.value_or(QByteArray()), response), query);
            if (torrents.isEmpty())
                completion(torrents, TKError::errorWithCode(TKErrorNoResults, response));
            else
                completion(torrents, std::nullopt);
        });
}

std::shared_ptr<TKDataTask> TKTorrentSearch::searchTestWithCompletion(ErrorCompletion completion) const {
    // The wrapper makes the completion optional; the request is made even without one. No error
    // means that at least one result passed the filter.
    return searchWithQuery(kTestQuery, [completion](const QList<TKTorrentPtr>&, const std::optional<platform::Error>& error) {
        if (completion)
            completion(error);
    });
}

QList<TKTorrentPtr> TKTorrentSearch::filteredAndSortedTorrents(const std::optional<QList<TKTorrentPtr>>& torrents,
                                                               const QString& query) {
    QList<TKTorrentPtr> kept;
    if (!torrents)
        return kept;
    // Repeated spaces give no empty words. A query without words matches every title, as all_of is
    // true for an empty range.
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const TKTorrentPtr& torrent : *torrents) {
        const QString title = torrent->title();
        if (title.isEmpty())
            continue;
        if (torrent->magnetURI().isEmpty() && torrent->torrentURL().isEmpty() && torrent->URL().isEmpty())
            continue;
        // Words are matched as substrings in any order, so "art" also matches "Party".
        const bool matches = std::all_of(words.begin(), words.end(), [&title](const QString& word) {
            return title.contains(word, Qt::CaseInsensitive);
        });
        if (matches)
            kept.append(torrent);
    }
    // Seeds of 5, -1, 9, 5 come out as 9, 5, 5, -1, with the two fives in page order. The
    // comparison reads the live values, so no other thread may change the seeds during the sort,
    // or the order would become inconsistent.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TKTorrentPtr& a, const TKTorrentPtr& b) { return a->seeds() > b->seeds(); });
    return kept;
}
