/*
 * Splits a subcommand's arguments into options and plain words, reads numbers from them, and
 * prints results and errors. Options::parse makes one pass and hands any complaint back as text,
 * which subcommands pass to fail for their exit status. After a successful parse, value is empty
 * only for optional names.
 */
#include "bench/qvwidgets/QVWidgetsCommands.h"

#include <QHash>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace qvwidgets {

int fail(const QString& message, int status) {
    std::fputs(qPrintable(u"qvwidgets: "_s + message + u'\n'), stderr);
    return status;
}

void out(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

std::optional<Options> Options::parse(const QStringList& arguments, const QStringList& known,
                                      const QStringList& required, QString* error) {
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(u"--"_s)) {
            options.m_positional.append(argument);
            continue;
        }
        const QString name = argument.mid(2);
        if (!known.contains(name)) {
            *error = u"unknown option "_s + argument;
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            *error = argument + u" needs a value"_s;
            return std::nullopt;
        }
        // Takes the next argument whatever it looks like, even one starting with "--", and steps
        // over it. A repeated option keeps its last value.
        options.m_values.insert(name, arguments[++i]);
    }
    for (const QString& name : required) {
        if (!options.m_values.contains(name)) {
            *error = u"--"_s + name + u" is needed"_s;
            return std::nullopt;
        }
    }
    return options;
}

std::optional<QString> Options::value(const QString& name) const {
    const auto found = m_values.constFind(name);
    if (found == m_values.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<double> number(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // For empty text strtod stops at the start, which is also the end, so the check below would
    // accept it as 0.
    if (bytes.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    // The whole text must be used up: "12px" stops after "12" and is refused.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace qvwidgets
