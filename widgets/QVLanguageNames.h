#pragma once
// Names of language codes in a reader's language, from ICU's locale data (QLocale names
// languages in English or in the language itself only). Any thread.

#include <QString>
#include <QStringList>

namespace QVLanguageNames {

// The UI locale's name ("de_DE"), the display locale used when none is given.
QString uiLocaleName();

// The name of `code` ("de" → "German" under "en_US", "Deutsch" under "de_DE"), with its
// region or script ("pt_BR" → "Portuguese (Brazil)"). A code whose language ICU does not
// know, or that is not a language code, shows as itself.
QString displayNameWithLanguage(const QString& code, const QString& displayLocale = uiLocaleName());

// The codes ordered by their display names, compared without regard to case; codes with
// equal names by the codes themselves.
QStringList sortedByDisplayName(const QStringList& codes, const QString& displayLocale = uiLocaleName());

} // namespace QVLanguageNames
