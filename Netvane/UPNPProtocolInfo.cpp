/*
 * Splits a protocolInfo text at its colons and tests the third part against a whole or leading
 * MIME type.
 */
#include "Netvane/UPNPProtocolInfo.h"

UPNPProtocolInfo::UPNPProtocolInfo(const QString& text)
    : m_string(text)
    , m_components(text.split(u':')) {}

bool UPNPProtocolInfo::matchesMimeType(const QString& mime) const {
    const QString own = mimeType();
    if (own == mime)
        return true;
    // "video" matches "video/mp4" but not "videos/mp4"; the size test keeps at() in range.
    return own.size() > mime.size() && own.startsWith(mime) && own.at(mime.size()) == u'/';
}
