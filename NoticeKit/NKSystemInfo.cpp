/*
 * Gets two facts about the machine: the version from an os-release file, found by scanning its
 * lines for one key and removing the shell quoting, and the hardware name from uname. A failure of
 * the file or the system call comes back as nullopt, and no state is kept between calls.
 */
#include "NoticeKit/NKSystemInfo.h"

#include <QFile>

#include <sys/utsname.h>

namespace NKSystemInfo {

namespace {

// os-release files are a few hundred bytes; a larger one is read only this far.
constexpr qint64 maximumOsReleaseSize = 64 * 1024;

// A shell-style value: quoted with " or ' (backslash escapes inside double quotes), or bare.
QByteArray unquote(QByteArray value) {
    value = value.trimmed();
    // The size check keeps a lone quote character from counting as both its own opening and
    // closing quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        value = value.mid(1, value.size() - 2);
        if (quote == '"') {
            QByteArray plain;
            for (qsizetype i = 0; i < value.size(); ++i) {
                // A backslash gives way to the character after it, so a\"b becomes a"b; one at the
                // very end has nothing to escape and stays.
                if (value.at(i) == '\\' && i + 1 < value.size())
                    ++i;
                plain.append(value.at(i));
            }
            return plain;
        }
    }
    return value;
}

} // namespace

std::optional<QString> osReleaseVersion(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = file.read(maximumOsReleaseSize);
    for (const QByteArray& line : contents.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("VERSION_ID="))
            continue;
        // sizeof counts the terminating NUL too, so 12 - 1 = 11 characters are cut, the length of
        // the key with its equals sign.
        const QByteArray value = unquote(trimmed.mid(int(sizeof("VERSION_ID=")) - 1));
        // The first matching line decides: an empty value ends the search even if a later line has
        // the key again.
        if (value.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(value);
    }
    return std::nullopt;
}

std::optional<QString> machine() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return std::nullopt;
    return QString::fromUtf8(names.machine);
}

} // namespace NKSystemInfo
