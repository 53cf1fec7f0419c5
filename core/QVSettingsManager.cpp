#include "core/QVSettingsManager.h"

#include "core/DictionaryQV.h"
#include "core/QVSubtitlesPreferences.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString localizedSetting(const QString& english) {
    return platform::Bundle::main().localizedString(english);
}

// The text after leading white space and an optional sign, and whether the sign was a minus.
std::pair<QStringView, bool> unsignedPart(const QString& text) {
    QStringView rest = QStringView(text).trimmed();
    const bool negative = rest.startsWith(u'-');
    if (negative || rest.startsWith(u'+'))
        rest = rest.mid(1);
    return {rest, negative};
}

// A string as a truth value: true when, after white space, a sign and leading
// zeros, it begins with Y, T or a digit 1 to 9 (either case).
bool stringTruth(const QString& text) {
    QStringView rest = unsignedPart(text).first;
    while (rest.startsWith(u'0'))
        rest = rest.mid(1);
    if (rest.isEmpty())
        return false;
    const QChar first = rest.front().toUpper();
    return first == u'Y' || first == u'T' || (first >= u'1' && first <= u'9');
}

// A string's leading decimal integer, saturated; 0 when it has none.
qint64 stringInteger(const QString& text) {
    const auto [rest, negative] = unsignedPart(text);
    constexpr qint64 Limit = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const QChar c : rest) {
        if (!c.isDigit() || c.unicode() > u'9')
            break;
        const int digit = c.digitValue();
        if (value > (Limit - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : Limit;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<bool> truthOf(const QVariant& value) {
    if (const auto number = DictionaryQV::numberValue(value))
        return number->boolValue();
    if (const auto text = DictionaryQV::stringValue(value))
        return stringTruth(*text);
    return std::nullopt;
}

std::optional<qint64> integerOf(const QVariant& value) {
    if (const auto number = DictionaryQV::numberValue(value))
        return number->longLongValue();
    if (const auto text = DictionaryQV::stringValue(value))
        return stringInteger(*text);
    return std::nullopt;
}

// A non-empty list whose elements are all strings.
std::optional<QStringList> stringListOf(const QVariant& value) {
    const auto list = DictionaryQV::arrayValue(value);
    if (!list || list->isEmpty())
        return std::nullopt;
    QStringList strings;
    for (const QVariant& item : *list) {
        const auto text = DictionaryQV::stringValue(item);
        if (!text)
            return std::nullopt;
        strings << *text;
    }
    return strings;
}

} // namespace

QVSettingsManager::Environment QVSettingsManager::Environment::system() {
    return {QDir::homePath(), QLocale::system().uiLanguages()};
}

QVSettingsManager& QVSettingsManager::sharedManager() {
    static platform::DispatchOnceToken once;
    static QVSettingsManager* shared = nullptr;
    platform::dispatchOnce(once, [] {
        shared = new QVSettingsManager(platform::UserDefaults::standard(),
                                       platform::NotificationCenter::defaultCenter(), Environment::system());
    });
    return *shared;
}

QVSettingsManager::QVSettingsManager(platform::UserDefaults& defaults, platform::NotificationCenter& center,
                                     const Environment& environment)
    : m_defaults(defaults)
    , m_center(center)
    , m_registered(registeredDefaults(environment)) {
    m_defaults.registerDefaults(m_registered);
}

QStringList QVSettingsManager::defaultVideoFolders(const QString& homePath) {
    const QStringList candidates = {u"Desktop"_s, u"Dropbox"_s, u"Google Drive"_s, u"Downloads"_s,
                                    u"Movies"_s,  u"Music"_s,   u"Videos"_s};
    QStringList folders;
    for (const QString& name : candidates) {
        const QString path = QDir::cleanPath(homePath + u'/' + name);
        if (QFileInfo(path).isDir())
            folders << path;
    }
    return folders;
}

QVariantMap QVSettingsManager::registeredDefaults(const Environment& environment) {
    using namespace QVSettingsKey;
    return {
        {IgnoreSmallVideos, true},
        {ConfirmBeforeDeleting, true},
        {VideoFolders, defaultVideoFolders(environment.homePath)},
        {SeasonSorting, 0},
        {EpisodeSorting, 0},
        {AutomaticallySearchSubtitles, false},
        {SubtitlesLanguages, QVSubtitlesPreferences::defaultSearchLanguages(environment.preferredLanguages)},
        {SubtitlesSize, 2},
        {AskForOpeningTorrent, true},
        {PreferredVideoDownloadQuality, 1},
    };
}

QVariant QVSettingsManager::store(const QVariant& value, const QString& setting) {
    if (value.isNull())
        m_defaults.removeObject(setting);
    else
        m_defaults.setObject(setting, value);
    m_defaults.synchronize();
    return value.isNull() ? QVariant::fromValue(nullptr) : value;
}

void QVSettingsManager::postChange(const QString& setting, const QVariant& announced) {
    m_center.post(QVSettingsDidChangeNotification, this,
                  {{QVSettingsChangeName, setting}, {QVSettingsChangeValue, announced}});
}

void QVSettingsManager::setValue(const QVariant& value, const QString& setting) {
    QVariant announced;
    {
        std::lock_guard lock(m_writeMutex);
        announced = store(value, setting);
    }
    postChange(setting, announced);
}

void QVSettingsManager::setBool(bool value, const QString& setting) {
    setValue(value, setting);
}

void QVSettingsManager::setInteger(qint64 value, const QString& setting) {
    setValue(value, setting);
}

QVariant QVSettingsManager::valueForSetting(const QString& setting) const {
    return m_defaults.objectForKey(setting);
}

void QVSettingsManager::replaceValueForSetting(const QString& setting, const ReplaceBlock& block) {
    QVariant announced;
    {
        std::lock_guard lock(m_writeMutex);
        const QVariant replacement = block ? block(valueForSetting(setting)) : QVariant();
        announced = store(replacement, setting);
    }
    postChange(setting, announced);
}

bool QVSettingsManager::boolForSetting(const QString& setting) const {
    // The stored value, or the registered default when nothing is stored; a value of
    // another type is false, not the default.
    return truthOf(valueForSetting(setting)).value_or(false);
}

qint64 QVSettingsManager::integerForSetting(const QString& setting) const {
    return integerOf(valueForSetting(setting)).value_or(0);
}

std::optional<QString> QVSettingsManager::stringWithTimeSortingType(qint64 type) {
    switch (type) {
    case 0:
        return localizedSetting(u"Newer first"_s);
    case 1:
        return localizedSetting(u"Older first"_s);
    default:
        return std::nullopt;
    }
}

std::optional<QString> QVSettingsManager::stringWithSize(qint64 size) {
    const QString names[] = {u"Smaller"_s, u"Small"_s, u"Normal"_s, u"Large"_s, u"Larger"_s};
    if (size < 0 || size >= static_cast<qint64>(std::size(names)))
        return std::nullopt;
    return localizedSetting(names[size]);
}

QStringList QVSettingsManager::defaultPreferredSubtitlesLanguages() {
    return QVSubtitlesPreferences::defaultSearchLanguages();
}

QStringList QVSettingsManager::preferredSubtitlesLanguages() {
    return preferredSubtitlesLanguages(sharedManager());
}

QStringList QVSettingsManager::preferredSubtitlesLanguages(const QVSettingsManager& manager) {
    return stringListOf(manager.valueForSetting(QVSettingsKey::SubtitlesLanguages))
        .value_or(manager.m_registered.value(QVSettingsKey::SubtitlesLanguages).toStringList());
}
