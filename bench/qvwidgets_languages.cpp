// qvwidgets languages [--locale L] CODE...
// The rows of the languages sheet, in its order: "code<TAB>name", names in the locale's
// language (default: the UI locale).

#include "bench/qvwidgets_shell.h"

#include "app/widgets/QVLanguageNames.h"

#include <cstdio>

int qvwidgetsLanguages(const QStringList& arguments) {
    QString locale = QVLanguageNames::uiLocaleName();
    QStringList codes;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--locale")) {
            if (++i == arguments.size()) {
                std::fprintf(stderr, "usage: qvwidgets languages [--locale L] CODE...\n");
                return 2;
            }
            locale = arguments.at(i);
        } else {
            codes << arguments.at(i);
        }
    }
    if (codes.isEmpty()) {
        std::fprintf(stderr, "usage: qvwidgets languages [--locale L] CODE...\n");
        return 2;
    }
    for (const QString& code : QVLanguageNames::sortedByDisplayName(codes, locale)) {
        const QByteArray row = (code + u'\t' + QVLanguageNames::displayNameWithLanguage(code, locale)).toUtf8();
        std::printf("%s\n", row.constData());
    }
    return 0;
}
