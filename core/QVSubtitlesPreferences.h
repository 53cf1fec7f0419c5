#pragma once
// State of the subtitles search that lower folders read and write: the default search
// languages (which the settings store registers) and the providers' keys (which the
// remote configuration sets). The searcher in subtitlesearch/ forwards its class
// operations here. Safe on any thread.

#include <QString>
#include <QStringList>

namespace QVSubtitlesPreferences {

// Two-letter language codes from the user's preferred languages
// (QLocale::system().uiLanguages()): see the overload.
[[nodiscard]] QStringList defaultSearchLanguages();

// The first two characters of each preferred language that has at least two,
// without repeats and in order of preference, stopping at three codes; then
// "en" when it is not among them. So one to four codes; never fails.
[[nodiscard]] QStringList defaultSearchLanguages(const QStringList& preferredLanguages);

// The key a provider signs in with (for OpenSubtitles, its user agent), by provider
// name ("OpenSubtitles"). An empty key removes it.
void setKey(const QString& key, const QString& providerName);
// Empty when none was set.
[[nodiscard]] QString keyForProvider(const QString& providerName);

} // namespace QVSubtitlesPreferences
