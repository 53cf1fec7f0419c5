#pragma once
// The search of one torrent site: learns from the site's own pages how to search it (a
// template URL in which "{searchTerms}" stands for the query), runs queries with it, and
// keeps the results whose titles hold every word of the query, sorted by seeders.
//
// A search object is immutable once made and may be shared between threads. Every
// completion runs on the URL session's delegate queue (a global queue), exactly once.
// The steps that turn a page and its response into a value need no network.

#include "platform/foundation/Error.h"
#include "torrents/tk/TKTorrent.h"
#include "torrents/tk/TKURLTask.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TKTorrentSearch : public std::enable_shared_from_this<TKTorrentSearch> {
public:
    using Ptr = std::shared_ptr<TKTorrentSearch>;
    using Completion = std::function<void(const Ptr& search, const std::optional<platform::Error>& error)>;
    using TemplateCompletion =
        std::function<void(const std::optional<QString>& searchTemplate, const std::optional<platform::Error>& error)>;
    using OptionalTemplateCompletion = std::function<void(const std::optional<QString>& searchTemplate)>;
    using TorrentsCompletion =
        std::function<void(const QList<TKTorrentPtr>& torrents, const std::optional<platform::Error>& error)>;
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    // Lower-cased "type" of an OpenSearch "url" element to its template.
    using TemplateDictionary = QMap<QString, QString>;

    // The marker of templates whose result pages are read as HTML.
    static const QString HTMLMarker; // "#html=1"
    static const QString SearchTerms; // "{searchTerms}"

    // A search object for a known template; an empty site is taken from the template.
    [[nodiscard]] static Ptr torrentSearchWithSiteTemplate(const QString& site, const QString& searchTemplate);
    [[nodiscard]] static Ptr torrentSearchWithTemplate(const QString& searchTemplate);

    // Discovers the template of a site as the user typed it (a bare host is tried over
    // https first, then http). Nothing happens without a completion.
    static void torrentSearchWithSiteCompletion(const QString& site, Completion completion);
    // Discovers, then searches "xxx": a search object only when that found something.
    static void testedTorrentSearchWithSite(const QString& site, Completion completion);

    // The template with every "{searchTerms}" replaced by the encoded query.
    [[nodiscard]] static QString stringWithSearchTemplate(const QString& searchTemplate, const QString& query);

    // The roads of discovery.
    static void searchTemplateWithURL(const QUrl& url, TemplateCompletion completion);
    static void searchTemplateWithOpenSearchURL(const QUrl& url, TemplateCompletion completion);
    static void rssTemplateWithTemplates(const TemplateDictionary& templates, OptionalTemplateCompletion completion);
    static void rssTemplateWithHTMLTemplate(const QString& htmlTemplate, OptionalTemplateCompletion completion);
    static void htmlTemplateWithHTMLTemplate(const QString& htmlTemplate, OptionalTemplateCompletion completion);
    static void htmlSearchTemplateWithData(const QByteArray& data, const TKURLResponse& response,
                                           TemplateCompletion completion);

    // The page steps, without the network.
    [[nodiscard]] static std::optional<QUrl> openSearchURLWithData(const QByteArray& data, const TKURLResponse& response);
    [[nodiscard]] static std::optional<TemplateDictionary> searchTemplatesWithData(const QByteArray& data,
                                                                                  const TKURLResponse& response);
    // The RSS feed that a result page links to as an alternate whose href holds `marker`
    // (the query the page was asked for), with "{searchTerms}" in place of the marker.
    [[nodiscard]] static std::optional<QString> rssAlternateTemplateWithData(const QByteArray& data,
                                                                            const TKURLResponse& response,
                                                                            const QString& marker);
    // The template of the last search form of a page, every named input a placeholder.
    [[nodiscard]] static std::optional<QString> formTemplateWithData(const QByteArray& data,
                                                                    const TKURLResponse& response);
    // The results of a search answer: HTML for a "#html=1" template, else RSS.
    [[nodiscard]] static std::optional<QList<TKTorrentPtr>> torrentsWithData(const QString& filledURL,
                                                                             const QByteArray& data,
                                                                             const TKURLResponse& response);

    const QString& site() const { return m_site; }
    const QString& searchTemplate() const { return m_searchTemplate; }

    // Searches the site; without a completion nothing is done and nothing returned.
    std::shared_ptr<TKDataTask> searchWithQuery(const QString& query, TorrentsCompletion completion) const;
    std::shared_ptr<TKDataTask> searchTestWithCompletion(ErrorCompletion completion) const;

    // Results with a title, a link and every word of the query (without case), in
    // page order, then sorted by seeds, highest first and -1 last; equal seeds keep
    // their page order.
    [[nodiscard]] static QList<TKTorrentPtr> filteredAndSortedTorrents(const std::optional<QList<TKTorrentPtr>>& torrents,
                                                                       const QString& query);

private:
    TKTorrentSearch(QString site, QString searchTemplate);

    const QString m_site;
    const QString m_searchTemplate;
};
