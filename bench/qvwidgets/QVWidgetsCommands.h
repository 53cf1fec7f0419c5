#pragma once
// The subcommands of qvwidgets, one function each, and the helpers they share.

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace qvwidgets {

// A subcommand takes its arguments (after its name) and returns the exit status:
// 0 done, 1 failed, 2 bad arguments.
using Command = int (*)(const QStringList& arguments);

int icons(const QStringList& arguments);
int spinner(const QStringList& arguments);
int languages(const QStringList& arguments);
int gallery(const QStringList& arguments);

// Prints "qvwidgets: message" on standard error and returns `status`.
int fail(const QString& message, int status = 2);
void out(const QString& line);

// "--name VALUE" options and the plain arguments left over.
class Options {
public:
    // Fails (nullopt, with the reason in `error`) on an option not in `known`, one without
    // its value, or a missing one of `required`.
    static std::optional<Options> parse(const QStringList& arguments, const QStringList& known,
                                        const QStringList& required, QString* error);
    std::optional<QString> value(const QString& name) const;
    const QStringList& positional() const { return m_positional; }

private:
    QHash<QString, QString> m_values;
    QStringList m_positional;
};

// A number as strtod reads it ("nan" and "inf" included); nullopt when the text is not one.
std::optional<double> number(const QString& text);

} // namespace qvwidgets
