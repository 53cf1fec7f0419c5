#pragma once
// Finds subtitles for an item in the user's languages. For now it holds only the
// default search languages, which the settings store needs; the search itself
// and its providers come with the subtitles.

#include <QStringList>

class QVSubtitlesSearcher {
public:
    // Two-letter language codes from the user's preferred languages
    // (QLocale::system().uiLanguages()): see the overload. Safe on any thread.
    static QStringList defaultSearchLanguages();

    // The first two characters of each preferred language that has at least two,
    // without repeats and in order of preference, stopping at three codes; then
    // "en" when it is not among them. So one to four codes; never fails.
    static QStringList defaultSearchLanguages(const QStringList& preferredLanguages);
};
