#pragma once
// Text helpers of the kit: entity replacement, H:M:S conversions, type URNs without their
// version, and escaping argument values for SOAP bodies. Pure functions, thread-safe.

#include <QString>

namespace StringUPnPExtentions {
// Length 0 or 1 unchanged; else a fixed list of entity texts replaced, one after the other.
QString XMLUnEscape(const QString& text);
QString XMLEscape(const QString& text);
// "H:M:S" (exactly three parts) -> seconds; any other text gives 0. Saturates.
qint32 HMS2Seconds(const QString& text);
// "%.2d:%.2d:%.2d"; below 1 gives "00:00:00".
QString Seconds2HMS(qint32 seconds);
} // namespace StringUPnPExtentions

// The text up to its last ":" (the text itself when it has none).
QString UPNPTypeWithoutVersion(const QString& type);

// The text made safe as the content of a SOAP argument element: the five XML specials become
// entities, controls below 0x20 other than tab, LF and CR are dropped, as are lone surrogates,
// U+FFFE and U+FFFF. Well-formed surrogate pairs stay, so characters outside the Basic
// Multilingual Plane reach the device unchanged.
QString UPNPEscapeXML(const QString& text);
