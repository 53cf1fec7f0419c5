#pragma once
// The kit's console lines ("[Keel] ...", "[Faultline] ..."), on standard error. Debug
// lines are written only while the kit's debug flag is set. Tests may catch the lines.
// Thread-safe.

#include <QString>

#include <functional>

namespace KELLog {

void setDebug(bool on);
[[nodiscard]] bool isDebug();

void log(const QString& line);
void debug(const QString& line);

// Every line written goes to `sink` as well as to standard error; an empty sink stops it.
void setSink(std::function<void(const QString& line)> sink);

} // namespace KELLog
