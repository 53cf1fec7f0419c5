#include "core/URLQV.h"

#include <QRegularExpression>

#include <array>

using namespace Qt::StringLiterals;

namespace URLQV {

QString qvFilename(const QUrl& url) {
    // Split while still encoded: an escaped slash ("%2F") belongs to the name.
    const QString path = url.path(QUrl::FullyEncoded);
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
    return QUrl::fromPercentEncoding(path.mid(start, end - start).toLatin1());
}

QString qvStringByURLEncodingString(const QString& string) {
    // Escaped in any case by toPercentEncoding, which only spares the unreserved
    // characters; listed so that the contract reads here and survives a change of encoder.
    static const QByteArray alwaysEscaped = QByteArrayLiteral("!*'\"();:@&=+$,/?%#[] ");
    return QString::fromLatin1(QUrl::toPercentEncoding(string, QByteArray(), alwaysEscaped));
}

namespace {

// How `character` reads percent-encoded `level` times, as a pattern: ":" at level 1 is
// "%3A", at level 2 "%253A".
QString encodedCharacter(char character, int level) {
    if (level == 0)
        return QRegularExpression::escape(QString(QLatin1Char(character)));
    return u'%' + u"25"_s.repeated(level - 1) + QString::number(uchar(character), 16).toUpper().rightJustified(2, u'0');
}

// "://" user ":" password "@", each character percent-encoded `level` times; group 1 is
// what is kept ("://" and the user). The user and the password end where they end in an
// address, and at a separator of the text around it.
QRegularExpression credentialsPattern(int level) {
    const auto runWithout = [level](const char* characters) {
        QStringList encoded;
        for (const char* c = characters; *c; ++c)
            encoded << encodedCharacter(*c, level);
        return u"(?:(?!"_s + encoded.join(u'|') + u")[^/?#@&\\s\"'<>])*"_s;
    };
    const QString separator = encodedCharacter(':', level) + encodedCharacter('/', level) + encodedCharacter('/', level);
    const QString pattern = u'(' + separator + runWithout(":/?#@") + u')' + encodedCharacter(':', level) +
                            runWithout("/?#@") + encodedCharacter('@', level);
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

constexpr int EncodingLevels = 3; // as written, escaped once, escaped twice

} // namespace

bool holdsPassword(const QString& text) {
    return textWithoutPasswords(text) != text;
}

QString textWithoutPasswords(const QString& text) {
    // Most text names no address with a user: it costs a look for the "@".
    if (!text.contains(u'@') && !text.contains(u"%40"_s, Qt::CaseInsensitive) &&
        !text.contains(u"%2540"_s, Qt::CaseInsensitive))
        return text;
    thread_local const std::array<QRegularExpression, EncodingLevels> patterns = [] {
        std::array<QRegularExpression, EncodingLevels> made;
        for (int level = 0; level < EncodingLevels; ++level)
            made[size_t(level)] = credentialsPattern(level);
        return made;
    }();
    QString result = text;
    for (int level = 0; level < EncodingLevels; ++level)
        result.replace(patterns[size_t(level)], u"\\1"_s + (level == 0 ? u"@"_s : encodedCharacter('@', level)));
    return result;
}

} // namespace URLQV
