#pragma once
// Looks at files and folders that may not answer, for a bound at most.
//
// A file on a network share whose server went quiet holds whoever looks at it (a stat, an
// access) for as long as the share. A look made here runs on a thread of its own, and the
// caller waits for its answer no longer than the bound. A path whose look has not returned
// is not looked at again meanwhile: it counts as not answering at once, so that no more
// threads pile up waiting on the same share.

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// The index in `paths` of the first, in their order, whose `look` answered true before
// `bound` passed; none when no path did. A later path that answers at once waits for an
// earlier one until that one answers or the bound passes. `look` runs on other threads.
std::optional<qsizetype> firstAnsweringPath(const QList<QByteArray>& paths,
                                           const std::function<bool(const QByteArray& path)>& look,
                                           std::chrono::milliseconds bound);

} // namespace platform
