// qvwidgets languages [--locale L] CODE...
// The rows of the languages sheet, in its order: "code<TAB>name", names in the locale's
// language (default: the UI locale). A code that is no language shows as itself.

#include "bench/qvwidgets/QVWidgetsCommands.h"

#include "widgets/QVLanguageNames.h"

using namespace Qt::StringLiterals;

namespace qvwidgets {

int languages(const QStringList& arguments) {
    QString error;
    const auto options = Options::parse(arguments, {u"locale"_s}, {}, &error);
    if (!options)
        return fail(error);
    if (options->positional().isEmpty())
        return fail(u"languages needs at least one language code"_s);
    const QString locale = options->value(u"locale"_s).value_or(QVLanguageNames::uiLocaleName());
    for (const QString& code : QVLanguageNames::sortedByDisplayName(options->positional(), locale))
        out(code + u'\t' + QVLanguageNames::displayNameWithLanguage(code, locale));
    return 0;
}

} // namespace qvwidgets
