#pragma once
// Marks the few declarations that libNoticeKit.so exports. The library is built with
// hidden visibility, so anything without this mark stays private to it.

#define NOTICEKIT_EXPORT __attribute__((visibility("default")))
