/*
 * Turns mountinfo text into entries. The text is split into lines and each line into fields while
 * still escaped, and only then are fields decoded, so a space or newline inside a path cannot
 * break the split. A line that fails a check is dropped without affecting the others.
 */
#include "platform/volumes/MountTable.h"

#include <QFile>

#include <optional>

namespace platform::MountTable {

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
std::optional<MountEntry> parseLine(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    // The number of optional fields before the "-" varies, so what follows is found from its
    // place. In the sample it is field 7, which makes ext3 field 8 and /dev/root field 9.
    const qsizetype separator = fields.indexOf(QByteArray("-"));
    if (separator < 6 || separator + 2 >= fields.size())
        return std::nullopt;
    MountEntry entry;
    bool okId = false;
    bool okParent = false;
    entry.mountId = fields[0].toInt(&okId);
    entry.parentId = fields[1].toInt(&okParent);
    const QList<QByteArray> device = fields[2].split(':');
    bool okMajor = false;
    bool okMinor = false;
    if (device.size() == 2) {
        entry.major = device[0].toUInt(&okMajor);
        entry.minor = device[1].toUInt(&okMinor);
    }
    // A device that is not two parts leaves okMajor and okMinor false, so it is refused here too.
    if (!okId || !okParent || !okMajor || !okMinor || !fields[4].startsWith('/'))
        return std::nullopt;
    entry.root = decodeField(fields[3]);
    entry.mountPoint = decodeField(fields[4]);
    entry.options = QString::fromUtf8(fields[5]);
    entry.fsType = decodeField(fields[separator + 1]);
    entry.source = decodeField(fields[separator + 2]);
    if (separator + 3 < fields.size())
        entry.superOptions = QString::fromUtf8(fields[separator + 3]);
    return entry;
}

} // namespace

QString decodeField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // Three bits a digit: \040 gives 0, 4 << 3 and 0, which is 32, a space. A backslash
            // without three octal digits after it is kept as it stands.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    // Converted only once all bytes are in place, since one UTF-8 character may span several
    // escapes.
    return QString::fromUtf8(out);
}

QList<MountEntry> parse(const QByteArray& mountinfo) {
    QList<MountEntry> entries;
    for (const QByteArray& line : mountinfo.split('\n')) {
        if (line.isEmpty())
            continue;
        if (auto entry = parseLine(line))
            entries.append(std::move(*entry));
    }
    return entries;
}

QList<MountEntry> readCurrent(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file's size is unknown to stat: read until the end.
    return parse(file.readAll());
}

} // namespace platform::MountTable
