#pragma once
// Marks the few declarations that libcrashsdk.so exports. The kit is built with hidden
// visibility, so anything without this mark stays private to it.

#define CRASHSDK_EXPORT __attribute__((visibility("default")))
