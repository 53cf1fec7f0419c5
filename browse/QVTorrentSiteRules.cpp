/*
 * Checks and shortens site names as text alone, without contacting any site.
 */
#include "browse/QVTorrentSiteRules.h"

namespace QVTorrentSiteRules {

bool stringLooksLikeValidSite(const QString& text) {
    const QStringList parts = text.split(u'.');
    // "a.bc" passes; "a.b" fails on its short last part, and "a..bc" below, since split keeps
    // empty parts.
    if (parts.size() < 2 || parts.last().size() <= 1)
        return false;
    for (const QString& part : parts)
        if (part.isEmpty())
            return false;
    return true;
}

QString listedSuggestion(QString suggestion) {
    suggestion.remove(QStringLiteral("https://"));
    suggestion.remove(QStringLiteral("http://"));
    if (suggestion.endsWith(u'/'))
        suggestion.chop(1);
    return suggestion;
}

QStringList listedSuggestions(const QStringList& reply) {
    QStringList listed;
    // first() must not be asked for more than the list holds.
    for (const QString& suggestion : reply.first(std::min(reply.size(), MaximumSuggestions)))
        listed.append(listedSuggestion(suggestion));
    return listed;
}

} // namespace QVTorrentSiteRules
