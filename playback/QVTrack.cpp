/*
 * Turns raw track language codes into one canonical spelling and into readable names, and picks
 * the title a track shows. Codes are normalised when stored, so the title lookup later reads the
 * canonical form. Both conversions split on "-" or "_" and take the language from the first part;
 * AnyLanguage is the shared signal that there is none to use.
 */
#include "playback/QVTrack.h"

#include <QLocale>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QLocale::Language languageOfCode(const QString& code) {
    if (code.size() < 2 || code.size() > 3)
        return QLocale::AnyLanguage;
    const QString lower = code.toLower();
    // These codes are well formed but name no single language, so they count as unknown.
    if (lower == u"und"_s || lower == u"mul"_s || lower == u"zxx"_s)
        return QLocale::AnyLanguage;
    return QLocale::codeToLanguage(lower, QLocale::ISO639Part1 | QLocale::ISO639Part2 | QLocale::ISO639Part3);
}

// The length check turns away four-letter script parts, letting the caller move on to the region.
QLocale::Territory territoryOfCode(const QString& code) {
    if (code.size() != 2 && code.size() != 3)
        return QLocale::AnyTerritory;
    return QLocale::codeToTerritory(code.toUpper());
}

} // namespace

QString QVTrack::trackTitle() const {
    if ((!m_trackTitle || m_trackTitle->isEmpty()) && !m_trackLanguage.isEmpty()) {
        const QString name = displayNameForLanguage(m_trackLanguage);
        if (!name.isEmpty())
            return name;
    }
    // A title stored as empty, with a language that has no name, gets past this test and is
    // returned empty.
    if (!m_trackTitle)
        return u"Track %1"_s.arg(m_trackId);
    return *m_trackTitle;
}

void QVTrack::setTrackLanguage(const QString& language) {
    if (language.isEmpty()) {
        m_trackLanguage = language;
        return;
    }
    const QString canonical = canonicalLanguage(language);
    m_trackLanguage = canonical.isEmpty() ? language : canonical;
}

QString QVTrack::canonicalLanguage(const QString& code) {
    static const QRegularExpression separators(u"[-_]"_s);
    const QStringList parts = code.trimmed().split(separators);
    const QLocale::Language language = languageOfCode(parts.value(0));
    if (language == QLocale::AnyLanguage)
        return code;
    QString result = QLocale::languageToCode(language, QLocale::ISO639Part1);
    // Some languages have only a three-letter code: "haw" stays "haw".
    if (result.isEmpty())
        result = QLocale::languageToCode(language, QLocale::ISO639Part3);
    // "zh_hant_tw" becomes "zh-Hant-TW"; empty parts, as in "pt__br", are dropped.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.size() == 4)
            result += u'-' + part.left(1).toUpper() + part.mid(1).toLower(); // script
        else if (!part.isEmpty())
            result += u'-' + part.toUpper();
    }
    return result;
}

QString QVTrack::displayNameForLanguage(const QString& code) {
    static const QRegularExpression separators(u"[-_]"_s);
    const QStringList parts = code.split(separators);
    const QLocale::Language language = languageOfCode(parts.value(0));
    if (language == QLocale::AnyLanguage)
        return {};
    QString name = QLocale::languageToString(language);
    // The first part naming a territory wins: "sr-Latn-RS" skips "Latn" and gives "Serbian
    // (Serbia)".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QLocale::Territory territory = territoryOfCode(parts.at(i));
        if (territory != QLocale::AnyTerritory) {
            name += u" (%1)"_s.arg(QLocale::territoryToString(territory));
            break;
        }
    }
    return name;
}
