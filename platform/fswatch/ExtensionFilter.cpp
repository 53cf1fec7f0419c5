/*
 * Lower-cases a list of extensions once, dropping empty and repeated ones, then tests names
 * against it. The constructor also records the longest length, which lets a lookup turn down
 * longer endings before comparing any bytes.
 */
#include "platform/fswatch/ExtensionFilter.h"

#include <algorithm>

namespace platform {

ExtensionFilter::ExtensionFilter(const QStringList& extensions) {
    for (const QString& extension : extensions) {
        const std::string lower = extension.toLower().toStdString();
        if (lower.empty() || std::find(m_extensions.begin(), m_extensions.end(), lower) != m_extensions.end())
            continue;
        m_extensions.push_back(lower);
        m_longest = std::max(m_longest, lower.size());
    }
}

bool ExtensionFilter::matches(std::string_view name) const {
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, so ".mp3" has no extension, while "a.tar.GZ" goes on with
    // "GZ" and is compared as "gz".
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > m_longest)
        return false;
    char lower[64];
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    const std::string_view key(lower, extension.size());
    for (const std::string& candidate : m_extensions) {
        if (candidate == key)
            return true;
    }
    return false;
}

} // namespace platform
