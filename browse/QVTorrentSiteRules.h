#pragma once
// Rules of the torrent-site sheet: which text looks like a site, and how the product
// service's suggestions are listed. Pure; any thread.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace QVTorrentSiteRules {

inline constexpr qsizetype MaximumSuggestions = 100;

// At least two parts split at ".", none empty, the last longer than one character.
[[nodiscard]] bool stringLooksLikeValidSite(const QString& text);
// Every "https://" and "http://" removed, then one trailing "/".
[[nodiscard]] QString listedSuggestion(QString suggestion);
// The strings of a reply, listed as above, in the service's order, at most 100.
[[nodiscard]] QStringList listedSuggestions(const QStringList& reply);

} // namespace QVTorrentSiteRules
