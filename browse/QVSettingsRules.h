#pragma once
// The preferences window's rules as free functions: which folder may be added, how the
// lists read and sort, where a dragged language lands, the window frame of a pane
// switch and the companion program's cache sizes. Pure; any thread.

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace QVSettingsRules {

inline constexpr qint64 BytesPerGibibyte = qint64(1) << 30;
// The range of the maximum-cache stepper, in whole gibibytes.
inline constexpr qint64 MinimumCacheGibibytes = 1;
inline constexpr qint64 MaximumCacheGibibytes = 1000;

// The strings of a list setting; anything that is not a list, and every element that is
// not a string, is left out.
[[nodiscard]] QStringList stringsOfList(const QVariant& value);

// "~" for the home folder itself, "~/..." for what lies below it; other paths as they are.
[[nodiscard]] QString abbreviatedPath(const QString& path, const QString& homePath);
// The folders sorted by plain comparison of their abbreviated paths.
[[nodiscard]] QStringList sortedVideoFolders(const QStringList& folders, const QString& homePath);
// False for a URL that is not a local file, for a listed folder itself and for anything
// inside one (by path, compared without a trailing "/": /V refuses /V/sub but not /V2).
[[nodiscard]] bool canAddVideoFolderWithURL(const QUrl& url, const QStringList& listed);

// A language row dragged from `source` and dropped above row `target`: refused onto its
// own place (its own row or the one just below); else the index it ends at.
[[nodiscard]] bool canDropLanguage(int source, int target);
[[nodiscard]] int languageDropDestination(int source, int target);
[[nodiscard]] QStringList movingLanguage(QStringList languages, int source, int destination);

// The window frame after a pane switch, in screen coordinates (y grows down): the top
// edge stays and the height becomes the frame's chrome plus the new pane's height.
struct PaneSwitchFrame {
    QRectF frame;
    double duration = 0; // seconds; no time when the heights differ by 0.1 or less
};
[[nodiscard]] PaneSwitchFrame paneSwitchFrame(const QRectF& windowFrame, qreal contentHeight, qreal paneHeight,
                                              double duration);

// A byte count of a companion reply: a whole number from 0 to 2^53 under `key`.
[[nodiscard]] std::optional<qint64> byteCountInReply(const QVariant& reply, const QString& key);
// What a typed maximum sends: clamped to the stepper's range, in bytes.
[[nodiscard]] qint64 maxCacheBytesForTyped(qint64 gibibytes);

} // namespace QVSettingsRules
