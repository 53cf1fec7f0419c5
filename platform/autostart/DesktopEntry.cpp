/*
 * Parses a desktop entry file into a key map and converts its Exec value to and from an argument
 * list. read() stores the values raw, with their backslashes; execArguments() then removes two
 * layers in order, first the string escapes (unescapeValue), then quoting and field codes
 * (splitExecLine). quoteExecArgument() adds the same two layers from the inside out, so both
 * directions must be changed together.
 */
#include "platform/autostart/DesktopEntry.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

// The escapes every string value may hold: \s \n \t \r and \\.
QString unescapeValue(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value has no partner and is kept, as are both characters of an
        // unknown pair (the default case below).
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: out += c; out += next; break;
        }
    }
    return out;
}

bool isReservedInQuotes(QChar c) {
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    // The bytes can be split before decoding because no multi-byte UTF-8 sequence contains the
    // newline byte. trimmed() also drops the \r of files with CRLF line ends.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMainGroup = line == "[Desktop Entry]"_L1;
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        // A line without '=' or without a key before it rejects the whole file, whichever group it
        // stands in.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return std::nullopt;
        // Other groups are checked for form but not stored. A key repeated in the main group keeps
        // its last value.
        if (inMainGroup)
            entry.values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    if (!sawMainGroup)
        return std::nullopt;
    return entry;
}

bool DesktopEntry::isHidden() const {
    return value(u"Hidden"_s).compare("true"_L1, Qt::CaseInsensitive) == 0;
}

std::optional<QStringList> DesktopEntry::execArguments() const {
    if (!values.contains(u"Exec"_s))
        return std::nullopt;
    return splitExecLine(unescapeValue(value(u"Exec"_s)));
}

std::optional<QStringList> splitExecLine(const QString& exec) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    bool hadQuotes = false; // "" is an empty argument; a lone field code is none
    // Ends the current argument, if there is one. For app "" %U it adds app, then an empty
    // argument because hadQuotes is set, and drops %U, which left current empty without quotes.
    const auto finish = [&] {
        if (inArgument && (!current.isEmpty() || hadQuotes))
            arguments << current;
        current.clear();
        inArgument = false;
        hadQuotes = false;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && isReservedInQuotes(exec[i + 1])) {
                current += exec[++i];
            } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
                current += exec[++i];
            } else {
                // Inside quotes a field code is plain text, so "%f" stays as it is; a backslash
                // before an ordinary character stays too.
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            finish();
            continue;
        }
        inArgument = true;
        // Quotes may start and end in the middle of an argument: a"b c"d gives the single argument
        // ab cd.
        if (c == u'"') {
            quoted = true;
            hadQuotes = true;
        } else if (c == u'%' && i + 1 < exec.size()) {
            // "%%" is a percent sign; any other field code stands for what the desktop
            // would put there, which a login start never has.
            if (exec[++i] == u'%')
                current += u'%';
        } else {
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    finish();
    if (arguments.isEmpty())
        return std::nullopt;
    return arguments;
}

// The result is text for the file, to be read back through execArguments(). For a$b the loop
// builds "a\$b" and the last step doubles the backslash to "a\\$b"; unescapeValue() makes that
// "a\$b" again and splitExecLine() gives a$b. A percent sign is doubled because splitExecLine()
// reads %% as one.
QString quoteExecArgument(const QString& argument) {
    QString quoted = u"\""_s;
    for (const QChar c : argument) {
        if (isReservedInQuotes(c))
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // The value itself escapes its backslashes once more.
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return quoted;
}

} // namespace platform
