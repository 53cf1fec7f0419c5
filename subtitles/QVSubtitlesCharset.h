#pragma once
// Character sets of subtitle files: the detector's name for a byte string (uchardet),
// strict decoding by a charset name (iconv), and the Windows-1252 encoder of the
// writer. Pure functions; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace QVSubtitlesCharset {

// The detector's charset name for the bytes ("UTF-8", "WINDOWS-1251", ...), or nothing.
[[nodiscard]] std::optional<QByteArray> detectCharset(const QByteArray& data);
// The bytes decoded from `charset`; nothing when the name is unknown or the bytes are
// not valid in it.
[[nodiscard]] std::optional<QString> decode(const QByteArray& data, const QByteArray& charset);
// detectCharset() then decode(): the text in the detected charset, or nothing.
[[nodiscard]] std::optional<QString> decodeWithDetection(const QByteArray& data);
// Windows-1252 bytes of the text; characters it cannot hold become "?".
[[nodiscard]] QByteArray encodeWindows1252(const QString& text);

} // namespace QVSubtitlesCharset
