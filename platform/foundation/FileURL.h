#pragma once
// Local files named by their path's bytes, as the file system names them: a name need
// not be UTF-8 (Latin-1 names from an old disk or archive). A file URL carries such a
// name as percent escapes of its bytes, which QUrl keeps through parsing, comparing and
// toString(); QUrl::toLocalFile(), QUrl::path() and QFile::encodeName() decode as UTF-8
// and would turn those bytes into U+FFFD, naming another, missing file. So every road
// from a file URL to a file (an open, a stat, an engine's URI) goes through here, and
// text decoded from a path is for showing only.
// Pure functions; any thread.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace platform::FileURL {

// The path bytes a file URL names.
[[nodiscard]] QByteArray pathOf(const QUrl& url);

// The file URL of exactly these path bytes. A UTF-8 path gets the URL that
// QUrl::fromLocalFile() gives it, so that URLs stored or compared before stay equal.
[[nodiscard]] QUrl withPath(const QByteArray& path);

// The URL as a media library takes it (libvlc's location, a GStreamer URI): a local file
// as "file://" and its path's bytes, escaped; any other URL fully encoded.
[[nodiscard]] QByteArray encoded(const QUrl& url);

// `path` made absolute against the working folder (both as bytes), with "." and ".."
// folded as QFileInfo::absoluteFilePath() folds them.
[[nodiscard]] QByteArray absolutePath(const QByteArray& path);

// The path as text, with U+FFFD for each byte that is not UTF-8: for showing, never
// for opening.
[[nodiscard]] inline QString displayText(const QByteArray& path) { return QString::fromUtf8(path); }

// The path as text that keeps every byte apart: UTF-8 as it decodes, and each byte that
// is not UTF-8 as U+FFFD followed by its two upper-case hex digits ("Caf\xE9" gives
// "Caf\uFFFDE9"). Equal to displayText() for a UTF-8 path.
[[nodiscard]] QString distinctText(const QByteArray& path);

// The path as text that reads as the name was meant: UTF-8 as it decodes, and each byte
// that is not UTF-8 as its Latin-1 character (an old disk's "Caf\xE9" gives "Café"). For
// text sent to a peer that wants a string; equal to displayText() for a UTF-8 path.
[[nodiscard]] QString readableText(const QByteArray& path);

// Whether `url` is a file URL naming a regular file (links followed).
[[nodiscard]] bool isRegularFile(const QUrl& url);

// Whether every byte of `bytes` belongs to a well-formed UTF-8 sequence.
[[nodiscard]] bool isUtf8(const QByteArray& bytes);

} // namespace platform::FileURL
