#pragma once
// Element and attribute names kept for the life of the process. Peers use a few dozen names
// over and over, and a listing's tree holds a name per element and per attribute, tens of
// thousands of them: a name kept here is a string over memory that is never freed, so
// copying or dropping it touches no reference count. Bounded (count and length): past the
// bounds a name is an ordinary string, so a hostile peer cannot make the table grow without end.
// Any thread.

#include <QString>

#include <string_view>

namespace UPNPInternedNames {

inline constexpr size_t maximumCount = 4096;
inline constexpr size_t maximumLength = 128; // bytes of UTF-8

// The UTF-8 name as text: the kept one when it fits the bounds.
QString name(std::string_view utf8);

} // namespace UPNPInternedNames
