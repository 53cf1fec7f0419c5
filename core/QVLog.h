#pragma once
// Tagged log lines that every subsystem writes through. Safe on any thread.
//
// QVDebugLog writes only when the environment variable QV_DEBUG, lower-cased, is
// "all" or "1" or names the lower-cased tag (alone, or among others joined by
// commas: "grid,parser"); the variable is read at every call.
// QVInfoLog always writes. A line reads "LEVEL (tag): message"; the sink puts the
// date and the process in front of it, as a system log does.
//
// The message is `format` with %1, %2, ... replaced by the arguments, each turned
// into text by QVLogText (strings, numbers, URLs, variants, errors, ...).

#include "platform/foundation/Error.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <type_traits>

// Receives each finished line, without the date and process prefix.
using QVLogSink = std::function<void(const QString& line)>;

// Replaces the sink of every log line and returns the previous one. An empty sink
// restores the default, which writes to standard error. Meant for tests.
QVLogSink QVSetLogSink(QVLogSink sink);

// Whether QVDebugLog writes lines of `tag` at this moment.
[[nodiscard]] bool QVDebugLogEnabled(QStringView tag);

// Writes "level (tag): message".
void QVLogWithLevel(QStringView level, QStringView tag, const QString& message);

// Writes a line with neither level nor tag. No line keeps the password of an address
// (URLQV::textWithoutPasswords).
void QVLogLine(const QString& line);

// The text of a value as log lines and descriptions show it ("(null)" for nothing).
QString QVDescribeValue(const QVariant& value);
QString QVDescribeError(const platform::Error& error);

inline QString QVLogText(const QString& text) {
    return text;
}
inline QString QVLogText(QStringView text) {
    return text.toString();
}
inline QString QVLogText(QLatin1StringView text) {
    return text;
}
inline QString QVLogText(const char* text) {
    return QString::fromUtf8(text);
}
inline QString QVLogText(const char16_t* text) {
    return QString::fromUtf16(text);
}
inline QString QVLogText(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}
inline QString QVLogText(const QUrl& url) {
    return url.toString();
}
inline QString QVLogText(const QStringList& list) {
    return QVDescribeValue(list);
}
inline QString QVLogText(const QVariant& value) {
    return QVDescribeValue(value);
}
inline QString QVLogText(const platform::Error& error) {
    return QVDescribeError(error);
}
inline QString QVLogText(const void* pointer) {
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(pointer), 0, 16);
}
template <typename T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> QString QVLogText(T value) {
    if constexpr (std::is_same_v<T, bool>)
        return value ? QStringLiteral("YES") : QStringLiteral("NO");
    else if constexpr (std::is_enum_v<T>)
        return QString::number(static_cast<std::underlying_type_t<T>>(value));
    else if constexpr (std::is_floating_point_v<T>)
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    else
        return QString::number(value);
}
template <typename T> QString QVLogText(const std::optional<T>& value) {
    return value ? QVLogText(*value) : QStringLiteral("(null)");
}

// `format` with its placeholders filled by the arguments' texts.
template <typename... Args> QString QVLogFormat(const QString& format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0)
        return format;
    else
        return format.arg(QVLogText(args)...);
}

template <typename... Args> void QVDebugLog(QStringView tag, const QString& format, const Args&... args) {
    if (QVDebugLogEnabled(tag))
        QVLogWithLevel(u"DEBUG", tag, QVLogFormat(format, args...));
}

template <typename... Args> void QVInfoLog(QStringView tag, const QString& format, const Args&... args) {
    QVLogWithLevel(u"INFO", tag, QVLogFormat(format, args...));
}
