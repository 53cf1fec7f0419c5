#pragma once
// Strings kept for the life of the process: element and attribute names, and attribute values
// that listings repeat (a parent, a protocol, a resolution). Peers use a few dozen names over
// and over, and a listing's tree holds a name per element and per attribute, tens of thousands
// of them: a string kept here lies over memory that is never freed, so copying or dropping it
// touches no reference count. Bounded (count and length, names and values apart): past the
// bounds a string is an ordinary one, so a hostile peer cannot make the tables grow without end.
// Any thread.

#include <QString>

#include <string_view>

namespace UPNPKeptStrings {

inline constexpr size_t maximumNames = 4096;
inline constexpr size_t maximumNameLength = 128; // bytes of UTF-8
inline constexpr size_t maximumValues = 2048;
inline constexpr size_t maximumValueLength = 160; // a DLNA protocolInfo fits

// The UTF-8 text as a string: the kept one when it fits the bounds.
QString name(std::string_view utf8);
QString value(std::string_view utf8);

} // namespace UPNPKeptStrings
