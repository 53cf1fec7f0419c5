// The page steps of template discovery: each turns the bytes of a page and the response
// that brought them into a value, without the network.

#include "torrents/tk/TKTorrentSearch.h"

#include "torrents/tk/TKHTMLParser.h"
#include "torrents/tk/TKRSSParser.h"
#include "torrents/tk/TKUtil.h"

#include <QSet>

namespace {

// An empty result means the URI builder refused the reference, so callers test for it before they
// use the value.
QString resolvedString(std::string_view href, const QByteArray& base) {
    return QString::fromUtf8(TKXml::resolveURI(href, base));
}

// The parser stores the base address it was given in doc->URL, and parseHTMLData gives it the
// response URL. The encoded response URL is used when the tree carries none.
QByteArray documentBase(const xmlDoc* doc, const TKURLResponse& response) {
    if (doc && doc->URL)
        return QByteArray(reinterpret_cast<const char*>(doc->URL));
    return response.url.toEncoded();
}

// The comparison covers the whole attribute, so a rel of "search nofollow" does not count as
// "search". A missing attribute reads as empty bytes and fails against the non-empty values passed
// here.
bool isLink(const xmlNode* node, std::string_view rel, std::string_view type) {
    return TKXml::isElementNamed(node, "link") &&
           TKXml::equalsIgnoringCase(TKXml::attribute(node, "rel").bytes(), rel) &&
           TKXml::equalsIgnoringCase(TKXml::attribute(node, "type").bytes(), type);
}

// Points every template at the site that served the description when they all name one
// other site.
void moveToServingSite(TKTorrentSearch::TemplateDictionary& templates, const TKURLResponse& response) {
    // Collects the distinct sites in normalised form. With none, or with two or more, the
    // templates stay as they are.
    QSet<QString> sites;
    for (const QString& value : std::as_const(templates)) {
        if (QUrl(value).host().isEmpty())
            continue; // a value without a host has no site to move
        const QString site = TKURLTask::siteStringByNormalizingWithString(value);
        if (!site.isEmpty())
            sites.insert(site);
    }
    if (sites.size() != 1)
        return;
    const QString foreign = *sites.begin();
    // response.url goes through the same normalising as the templates, so a difference in the
    // letter case of the host alone does not count as another site.
    const QString serving = TKURLTask::siteStringByNormalizingWithString(response.url.toString(QUrl::FullyEncoded));
    if (serving.isEmpty() || serving == foreign)
        return;
    for (QString& value : templates)
        value = serving + value.mid(foreign.size());
}

} // namespace

std::optional<QUrl> TKTorrentSearch::openSearchURLWithData(const QByteArray& data, const TKURLResponse& response) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData(data, response);
    if (!doc)
        return std::nullopt;
    // The walk tries following siblings before children. Since body is a sibling of head, a
    // matching link inside body is found before one inside head.
    const xmlNode* link = TKUtil::firstNodeMatchingBlock(
        [](xmlNode* node) {
            // The href is part of the test, so a link without one is passed over and a later
            // usable link can still be found.
            return isLink(node, "search", "application/opensearchdescription+xml") &&
                   TKXml::attribute(node, "href").exists();
        },
        xmlDocGetRootElement(doc.get()));
    if (!link)
        return std::nullopt;
    const QString resolved = resolvedString(TKXml::attribute(link, "href").bytes(), documentBase(doc.get(), response));
    const QUrl url(resolved);
    if (resolved.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

// Maps the lower-cased type of each url element to its template. The dictionary is created only
// when an element with both attributes turns up, so an answer with no usable template is nullopt
// and not an empty dictionary.
std::optional<TKTorrentSearch::TemplateDictionary> TKTorrentSearch::searchTemplatesWithData(
    const QByteArray& data, const TKURLResponse& response) {
    TKXml::DocPtr doc = TKUtil::parseXMLData(data, response);
    if (!doc)
        return std::nullopt;
    // The block returns false for every node, which makes the search visit the whole tree. Its
    // result is null and is dropped, as the templates are gathered through the capture.
    std::optional<TemplateDictionary> templates;
    (void)TKUtil::firstNodeMatchingBlock(
        [&templates](xmlNode* node) {
            if (!TKXml::isElementNamed(node, "url"))
                return false;
            const TKXml::AttributeValue type = TKXml::attribute(node, "type");
            const TKXml::AttributeValue templ = TKXml::attribute(node, "template");
            if (!type.exists() || !templ.exists())
                return false;
            // Entities are already decoded here, so "&amp;rss=1" in the description is seen as
            // "&rss=1". The sort fields are appended at the very end of the template.
            QString value = templ.string();
            if (value.contains(QStringLiteral("&rss=1")))
                value += QStringLiteral("&field=seeders&sorder=desc");
            if (!templates)
                templates.emplace();
            templates->insert(type.string().toLower(), value);
            return false;
        },
        xmlDocGetRootElement(doc.get()));
    if (!templates)
        return std::nullopt;
    if (response.url.scheme().toLower() == QLatin1StringView("https")) {
        for (QString& value : *templates) {
            if (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive))
                value = QStringLiteral("https://") + value.mid(7);
        }
    }
    moveToServingSite(*templates, response);
    return templates;
}

// Finds the feed link whose href carries `marker` and turns each occurrence of it in the resolved
// address into SearchTerms. An empty marker is refused because it would be found in every href.
std::optional<QString> TKTorrentSearch::rssAlternateTemplateWithData(const QByteArray& data,
                                                                    const TKURLResponse& response,
                                                                    const QString& marker) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData(data, response);
    if (!doc || marker.isEmpty())
        return std::nullopt;
    // `needle` only points into markerBytes, so the array has to outlive the search below.
    const QByteArray markerBytes = marker.toUtf8();
    const std::string_view needle(markerBytes.constData(), size_t(markerBytes.size()));
    const xmlNode* link = TKUtil::firstNodeMatchingBlock(
        [needle](xmlNode* node) {
            return isLink(node, "alternate", "application/rss+xml") &&
                   TKXml::attribute(node, "href").bytes().find(needle) != std::string_view::npos;
        },
        xmlDocGetRootElement(doc.get()));
    if (!link)
        return std::nullopt;
    QString resolved = resolvedString(TKXml::attribute(link, "href").bytes(), response.url.toEncoded());
    // Resolving can rewrite the reference, so the marker is looked for again. Without it the
    // result would be a template with no place for the search terms.
    if (resolved.isEmpty() || !resolved.contains(marker))
        return std::nullopt;
    return resolved.replace(marker, SearchTerms);
}

// Each form that qualifies overwrites `found`, so the last one in document order is returned. A
// form qualifies when its action or its id contains "search" in any letter case.
std::optional<QString> TKTorrentSearch::formTemplateWithData(const QByteArray& data, const TKURLResponse& response) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData(data, response);
    if (!doc)
        return std::nullopt;
    const QByteArray base = documentBase(doc.get(), response);
    std::optional<QString> found;
    TKUtil::runBlockFromNode(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
        if (!TKXml::isElementNamed(node, "form"))
            return;
        const TKXml::AttributeValue action = TKXml::attribute(node, "action");
        if (!action.exists())
            return;
        if (!TKXml::containsIgnoringCase(action.bytes(), "search") &&
            !TKXml::containsIgnoringCase(TKXml::attribute(node, "id").bytes(), "search"))
            return;
        QString templ = resolvedString(action.bytes(), base);
        const QUrl url(templ);
        if (templ.isEmpty() || !url.isValid() || url.isRelative())
            return;
        // runBlockFromNode also visits the siblings of its start node. Starting at the form's
        // first child keeps the walk inside the form, while starting at the form would gather the
        // inputs of whatever follows it.
        if (node->children) {
            TKUtil::runBlockFromNode(node->children, [&templ](xmlNode* input) {
                if (!TKXml::isElementNamed(input, "input"))
                    return;
                const TKXml::AttributeValue name = TKXml::attribute(input, "name");
                if (!name.exists())
                    return;
                // The first parameter opens the query unless the action already has one: "/search"
                // with an input "q" continues with "?q=", "/search?cat=1" with "&q=".
                templ += templ.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
                templ += name.string() + QLatin1Char('=') + SearchTerms;
            });
        }
        found = templ;
    });
    return found;
}

// The ending of the filled URL selects the reader. response.url cannot serve for this, because
// dataTaskWithRequest removes the fragment before the request leaves.
std::optional<QList<TKTorrentPtr>> TKTorrentSearch::torrentsWithData(const QString& filledURL, const QByteArray& data,
                                                                     const TKURLResponse& response) {
    if (filledURL.endsWith(HTMLMarker))
        return TKHTMLParser::torrentsWithData(data, response);
    return TKRSSParser::torrentsWithData(data, response);
}
