/*
 * Implements the subtitle style value, the conversion of its colours to and from text, and the
 * choice of font families on offer. encode() and decode() carry a style through a map, and
 * registerArchiveClass() gives decode() to the keyed archiver. The disabled families are one list
 * shared by the whole process; disabling and enabling edit it under its mutex, and
 * availableFontFamilies() filters the installed families against a copy of it.
 */
#include "subtitles/QVSubtitlesStyle.h"

#include <QFontDatabase>

#include <mutex>
#include <set>

using namespace Qt::StringLiterals;

// archiveClassName() reports this same name, so what is archived and what is registered agree.
const QString QVSubtitlesStyle::ArchiveClassName = u"QVSubtitlesStyle"_s;

namespace {

// Keeps the list together with its lock; the mutex must be held whenever families is read or
// changed.
struct DisabledFonts {
    std::mutex mutex;
    QStringList families;
};

DisabledFonts& disabledFonts() {
    // Decorative and symbol families that make unreadable subtitles.
    static DisabledFonts fonts{{},
                               {u"Academy Engraved LET"_s, u"Apple Color Emoji"_s, u"Bodoni Ornaments"_s,
                                u"Party LET"_s, u"Papyrus"_s, u"Savoye LET"_s, u"Zapf Dingbats"_s,
                                u"Zapfino"_s}};
    return fonts;
}

// Works on its own copy, so the caller's list keeps its order. The comparison is case-sensitive by
// character code, which puts "Zapfino" before "arial".
QStringList sorted(QStringList families) {
    std::sort(families.begin(), families.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    return families;
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Two characters read as hexadecimal up to the first that is not a digit.
double component(const QString& text, qsizetype position) {
    // "80" gives 8 * 16 + 0 = 128, so about 0.502; "4x" stops after the first digit and gives 4 /
    // 255. The caller must make sure that two characters exist at the position.
    int value = 0;
    for (qsizetype i = position; i < position + 2; ++i) {
        const int digit = hexValue(text.at(i));
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value / 255.0;
}

// The inner clamp comes before the conversion, so components outside 0 to 1 end at 0 or 255. The
// fraction is cut off: 0.5 gives 127.5 and thus 127.
int byteOf(double component) { return std::clamp(int(std::clamp(component, 0.0, 1.0) * 255.0), 0, 255); }

// A missing key and a value of another type both give nothing, which keeps "no colour" distinct
// from an empty text.
std::optional<QString> optionalString(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

// Opaque white text with an opaque black stroke. The background stays unset, and size and boldness
// come from the initialisers in the class.
QVSubtitlesStyle::QVSubtitlesStyle()
    : m_fontFamily(defaultFontFamily()), m_textColor(u"#FFFFFFFF"_s), m_strokeColor(u"#000000FF"_s) {}

QString QVSubtitlesStyle::defaultFontFamily() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// Each component is padded to two digits, so the length is fixed: 1, 0.5, 0 and 1 give
// "#FF7F00FF".
QString QVSubtitlesStyle::colorWithRed(double red, double green, double blue, double alpha) {
    return u"#%1%2%3%4"_s.arg(byteOf(red), 2, 16, QLatin1Char('0'))
        .arg(byteOf(green), 2, 16, QLatin1Char('0'))
        .arg(byteOf(blue), 2, 16, QLatin1Char('0'))
        .arg(byteOf(alpha), 2, 16, QLatin1Char('0'))
        .toUpper();
}

void QVSubtitlesStyle::colorComponentsWithColor(const QString& color, double* red, double* green, double* blue,
                                                double* alpha) {
    // Looks only at the first character and the length, which keeps every later read inside the
    // text. Characters that are not hexadecimal digits are left to component().
    const bool valid = color.startsWith(u'#') && (color.size() == 7 || color.size() == 9);
    // Each output may be null, so a caller can ask for just the components it needs.
    const auto set = [valid, &color](double* out, qsizetype position) {
        if (out)
            *out = valid ? component(color, position) : 0.0;
    };
    set(red, 1);
    set(green, 3);
    set(blue, 5);
    // The seven-character form carries no alpha and counts as opaque.
    if (alpha)
        *alpha = !valid ? 0.0 : color.size() == 9 ? component(color, 7) : 1.0;
}

// Builds the list ahead of its first use. The call is optional, since the other functions build it
// on demand.
void QVSubtitlesStyle::prepareDisabledFonts() { (void)disabledFonts(); }

void QVSubtitlesStyle::disableFontFamily(const QString& family) {
    DisabledFonts& fonts = disabledFonts();
    std::lock_guard lock(fonts.mutex);
    // Keeps the list free of duplicates, so disabling a family twice is undone by enabling it
    // once.
    if (!fonts.families.contains(family))
        fonts.families.append(family);
}

void QVSubtitlesStyle::enableFontFamily(const QString& family) {
    DisabledFonts& fonts = disabledFonts();
    std::lock_guard lock(fonts.mutex);
    fonts.families.removeAll(family);
}

QStringList QVSubtitlesStyle::disabledFontFamilies() {
    DisabledFonts& fonts = disabledFonts();
    std::lock_guard lock(fonts.mutex);
    return sorted(fonts.families);
}

QStringList QVSubtitlesStyle::availableFontFamilies() {
    // Works on a copy, so the lock is not held while the font database is queried; changes made
    // meanwhile show up in the next call.
    const QStringList disabled = disabledFontFamilies();
    QStringList families;
    for (const QString& family : QFontDatabase::families()) {
        if (!disabled.contains(family))
            families.append(family);
    }
    return sorted(families);
}

// Colours are compared as text, so "#FFFFFF" and "#FFFFFFFF" differ although both read as opaque
// white.
bool QVSubtitlesStyle::operator==(const QVSubtitlesStyle& other) const {
    return m_bold == other.m_bold && m_fontFamily == other.m_fontFamily && m_fontSize == other.m_fontSize &&
           m_relativeFontSize == other.m_relativeFontSize && m_textColor == other.m_textColor &&
           m_strokeColor == other.m_strokeColor && m_backgroundColor == other.m_backgroundColor;
}

QVariantMap QVSubtitlesStyle::encode() const {
    QVariantMap map{{u"fontFamily"_s, m_fontFamily},
                    {u"fontSize"_s, m_fontSize},
                    {u"relativeFontSize"_s, m_relativeFontSize},
                    {u"bold"_s, m_bold}};
    // An unset colour gets no key at all, which decode() reads back as unset.
    if (m_textColor)
        map.insert(u"textColor"_s, *m_textColor);
    if (m_strokeColor)
        map.insert(u"strokeColor"_s, *m_strokeColor);
    if (m_backgroundColor)
        map.insert(u"backgroundColor"_s, *m_backgroundColor);
    return map;
}

std::shared_ptr<QVSubtitlesStyle> QVSubtitlesStyle::decode(const QVariantMap& map) {
    auto style = std::make_shared<QVSubtitlesStyle>();
    style->m_fontFamily = map.value(u"fontFamily"_s).toString();
    style->m_fontSize = map.value(u"fontSize"_s).toLongLong();
    style->m_relativeFontSize = map.value(u"relativeFontSize"_s).toLongLong();
    style->m_bold = map.value(u"bold"_s).toBool();
    // Assigned even when the key is absent; otherwise a colour that encode() left out would come
    // back as the constructor's default.
    style->m_textColor = optionalString(map, u"textColor"_s);
    style->m_strokeColor = optionalString(map, u"strokeColor"_s);
    style->m_backgroundColor = optionalString(map, u"backgroundColor"_s);
    return style;
}

// Repeated or simultaneous calls register the decoder once.
void QVSubtitlesStyle::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedArchiver::registerClass(ArchiveClassName, [](const QVariantMap& map) {
            return std::shared_ptr<platform::Archivable>(decode(map));
        });
    });
}
