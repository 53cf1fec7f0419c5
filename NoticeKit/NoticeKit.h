#pragma once
// The public interface of the NoticeKit library: the NKMessage class and the
// library's version constants.

#include "NoticeKit/NKMessage.h"
#include "NoticeKit/NoticeKitExport.h"

extern "C" {

// The library's version number, 1.0.
NOTICEKIT_EXPORT extern const double NoticeKitVersionNumber;

// The library's what-string: "@(#)PROGRAM:NoticeKit  PROJECT:NoticeKit-1" and a line feed.
NOTICEKIT_EXPORT extern const unsigned char NoticeKitVersionString[];
}
