/*
 * Stateless rules behind the preferences window: each function works only on its arguments and
 * reports bad input through its result, as false, an empty optional or an unchanged list. The
 * language functions fit together: canDropLanguage checks the drop, languageDropDestination turns
 * it into a final index, and movingLanguage applies that index.
 */
#include "browse/QVSettingsRules.h"

#include <QDir>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace QVSettingsRules {

namespace {

QString withoutTrailingSlash(QString path) {
    // Stops at one character so that the root "/" survives.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QStringList stringsOfList(const QVariant& value) {
    QStringList strings;
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    if (value.metaType().id() != QMetaType::QVariantList)
        return strings;
    for (const QVariant& element : value.toList())
        if (element.metaType().id() == QMetaType::QString)
            strings.append(element.toString());
    return strings;
}

QString abbreviatedPath(const QString& path, const QString& homePath) {
    const QString home = withoutTrailingSlash(homePath);
    // With "/" as home every absolute path would be shortened, so nothing is.
    if (home.isEmpty() || home == u"/")
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The added slash keeps /home/ann2 from matching the home /home/ann.
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

QStringList sortedVideoFolders(const QStringList& folders, const QString& homePath) {
    QStringList sorted = folders;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString& a, const QString& b) {
        return abbreviatedPath(a, homePath) < abbreviatedPath(b, homePath);
    });
    return sorted;
}

bool canAddVideoFolderWithURL(const QUrl& url, const QStringList& listed) {
    if (!url.isLocalFile())
        return false;
    const QString path = withoutTrailingSlash(QDir::cleanPath(url.toLocalFile()));
    return std::none_of(listed.cbegin(), listed.cend(), [&](const QString& entry) {
        const QString folder = withoutTrailingSlash(entry);
        // The root already ends in a slash; adding another would give "//", which no cleaned path
        // starts with.
        return path == folder || path.startsWith(folder == u"/" ? folder : folder + u'/');
    });
}

bool canDropLanguage(int source, int target) {
    return source >= 0 && target >= 0 && target != source && target != source + 1;
}

int languageDropDestination(int source, int target) {
    // Taking the row out shifts later rows up by one: row 1 dropped above row 3 ends at 2, while
    // row 3 dropped above row 1 ends at 1.
    return source < target ? target - 1 : target;
}

QStringList movingLanguage(QStringList languages, int source, int destination) {
    if (source < 0 || source >= languages.size() || destination < 0 || destination >= languages.size())
        return languages;
    languages.move(source, destination);
    return languages;
}

PaneSwitchFrame paneSwitchFrame(const QRectF& windowFrame, qreal contentHeight, qreal paneHeight, double duration) {
    // A 600 high window with 500 of content has 100 of chrome, so a 300 high pane gives 400.
    const qreal height = windowFrame.height() - contentHeight + paneHeight;
    QRectF frame = windowFrame;
    frame.setHeight(height); // the top edge (y) stays where it is
    // A hair over 0.1 from rounding still counts as 0.1.
    return {frame, std::abs(height - windowFrame.height()) <= 0.1 + 1e-9 ? 0.0 : duration};
}

std::optional<qint64> byteCountInReply(const QVariant& reply, const QString& key) {
    const QVariant value = reply.toMap().value(key);
    const int type = value.metaType().id();
    const bool numeric = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                         type == QMetaType::ULongLong || type == QMetaType::Double;
    if (!numeric)
        return std::nullopt;
    const double number = value.toDouble();
    constexpr double limit = 9007199254740992.0; // 2^53: exact in a JSON number
    if (!std::isfinite(number) || number < 0 || number > limit || std::floor(number) != number)
        return std::nullopt;
    // As a double, 2^53 + 1 rounds to 2^53 and passes the check above, so the unsigned value is
    // compared again as an integer.
    if (type == QMetaType::ULongLong)
        return value.toULongLong() <= quint64(limit) ? std::optional<qint64>(qint64(value.toULongLong())) : std::nullopt;
    if (type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::UInt)
        return value.toLongLong();
    return qint64(number);
}

qint64 maxCacheBytesForTyped(qint64 gibibytes) {
    // Clamping comes before multiplying, so a huge number cannot overflow: 0 gives 1073741824
    // bytes, and 5000 counts as 1000.
    return std::clamp(gibibytes, MinimumCacheGibibytes, MaximumCacheGibibytes) * BytesPerGibibyte;
}

} // namespace QVSettingsRules
