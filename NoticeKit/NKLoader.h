#pragma once
// Sends one request (its method, headers and body as given) through NoticeKit's network access manager and hands the body to
// a handler on the main thread, whatever the HTTP status. The body is read only up to
// NKMessage::maximumBodySize; a longer one fails the load. Main thread only.

#include "NoticeKit/NKMessage.h"

namespace NKLoader {

// Calls `handler` exactly once, unless the QApplication goes away first.
void load(const NKMessageRequest& request, NKMessage::LoadHandler handler);

} // namespace NKLoader
