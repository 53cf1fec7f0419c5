/*
 * Pins down how subtitle search languages are derived from a preference list, and how one key per
 * provider is stored. The language cases are plain input and output, while the key test works on
 * stored state, so the order of its calls matters.
 */
#include "core/QVSubtitlesPreferences.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(SubtitlesPreferences, DefaultSearchLanguagesFromPreferredLanguages) {
    struct Case {
        QStringList preferred;
        QStringList expected;
    };
    // Codes are cut to their language part, deduplicated and capped at three, then "en" is added
    // if absent. With es, it, ru, ja the fourth is dropped and "en" follows.
    const Case cases[] = {
        {{}, {u"en"_s}},
        {{u"en-US"_s, u"en"_s}, {u"en"_s}},
        {{u"fr-FR"_s}, {u"fr"_s, u"en"_s}},
        {{u"de"_s, u"x"_s, u""_s, u"de-AT"_s, u"pt-BR"_s}, {u"de"_s, u"pt"_s, u"en"_s}},
        {{u"es"_s, u"it"_s, u"ru"_s, u"ja"_s}, {u"es"_s, u"it"_s, u"ru"_s, u"en"_s}},
        {{u"es"_s, u"en-GB"_s, u"ru"_s, u"ja"_s}, {u"es"_s, u"en"_s, u"ru"_s}},
        {{u"zh-Hans-CN"_s, u"zh-Hant"_s, u"C"_s}, {u"zh"_s, u"en"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVSubtitlesPreferences::defaultSearchLanguages(c.preferred), c.expected)
            << c.preferred.join(u',').toStdString();

    const QStringList system = QVSubtitlesPreferences::defaultSearchLanguages();
    EXPECT_TRUE(system.contains(u"en"_s));
    EXPECT_LE(system.size(), 4);
}

TEST(SubtitlesPreferences, ProviderKeysAreSetReplacedAndRemoved) {
    EXPECT_EQ(QVSubtitlesPreferences::keyForProvider(u"OpenSubtitles"_s), QString());
    QVSubtitlesPreferences::setKey(u"first"_s, u"OpenSubtitles"_s);
    QVSubtitlesPreferences::setKey(u"second"_s, u"OpenSubtitles"_s);
    QVSubtitlesPreferences::setKey(u"other"_s, u"Another"_s);
    EXPECT_EQ(QVSubtitlesPreferences::keyForProvider(u"OpenSubtitles"_s), u"second"_s);
    EXPECT_EQ(QVSubtitlesPreferences::keyForProvider(u"Another"_s), u"other"_s);
    // A null string as the key removes this provider's entry.
    QVSubtitlesPreferences::setKey(QString(), u"OpenSubtitles"_s);
    EXPECT_EQ(QVSubtitlesPreferences::keyForProvider(u"OpenSubtitles"_s), QString());
}
