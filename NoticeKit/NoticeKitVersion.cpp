/*
 * Defines the version constants; the header's extern declarations give them external linkage.
 */
#include "NoticeKit/NoticeKit.h"

extern "C" {

const double NoticeKitVersionNumber = 1.0;

const unsigned char NoticeKitVersionString[] = "@(#)PROGRAM:NoticeKit  PROJECT:NoticeKit-1\n";
}
