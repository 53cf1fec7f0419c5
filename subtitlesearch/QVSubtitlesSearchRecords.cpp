/*
 * Gives a search result its two outside forms: a line of text for logs and a map for the archive.
 * encode writes the map and decode reads it back, so a key changed in one must change in the
 * other. registerArchiveClass makes decode known to the archiver under the class name.
 */
#include "subtitlesearch/QVSubtitlesSearchRecords.h"

#include <mutex>

using namespace Qt::StringLiterals;

const QString QVSubtitlesSearchResult::ArchiveClassName = u"QVSubtitlesSearchResult"_s;

QString QVSubtitlesSearchResult::description() const {
    const QStringList properties{
        u"URL = %1"_s.arg(URL.toString()),
        u"filename = %1"_s.arg(filename),
        u"videoFilename = %1"_s.arg(videoFilename),
        u"format = %1"_s.arg(format),
        u"language = %1"_s.arg(language),
        u"imdbID = %1"_s.arg(imdbID),
        u"season = %1"_s.arg(season),
        u"episode = %1"_s.arg(episode),
        u"confidence = %1"_s.arg(double(confidence)),
    };
    // The joined properties go in last, so a percent sign with digits in a URL or file name is not
    // taken for a place marker.
    return u"<%1: 0x%2 = %3>"_s.arg(ArchiveClassName)
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(properties.join(u"; "_s));
}

// Numbers are always written; strings only when not null, so an empty string survives the round
// trip as empty and a missing one as null.
QVariantMap QVSubtitlesSearchResult::encode() const {
    QVariantMap map{{u"format"_s, format},
                    {u"confidence"_s, double(confidence)},
                    {u"season"_s, season},
                    {u"episode"_s, episode}};
    if (!URL.isEmpty())
        map.insert(u"URL"_s, URL);
    if (!filename.isNull())
        map.insert(u"filename"_s, filename);
    if (!videoFilename.isNull())
        map.insert(u"videoFilename"_s, videoFilename);
    if (!language.isNull())
        map.insert(u"language"_s, language);
    if (!imdbID.isNull())
        map.insert(u"imdbID"_s, imdbID);
    return map;
}

std::shared_ptr<QVSubtitlesSearchResult> QVSubtitlesSearchResult::decode(const QVariantMap& map) {
    auto result = std::make_shared<QVSubtitlesSearchResult>();
    // A value of another type reads as a null string instead of being converted.
    const auto string = [&map](const QString& key) {
        const QVariant value = map.value(key);
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    const QVariant url = map.value(u"URL"_s);
    if (url.typeId() == QMetaType::QUrl)
        result->URL = url.toUrl();
    result->filename = string(u"filename"_s);
    result->videoFilename = string(u"videoFilename"_s);
    result->language = string(u"language"_s);
    result->imdbID = string(u"imdbID"_s);
    result->format = map.value(u"format"_s).toLongLong();
    result->confidence = float(map.value(u"confidence"_s).toDouble());
    result->season = map.value(u"season"_s).toLongLong();
    result->episode = map.value(u"episode"_s).toLongLong();
    return result;
}

void QVSubtitlesSearchResult::registerArchiveClass() {
    // Repeated or concurrent calls register the class just once.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedArchiver::registerClass(ArchiveClassName, [](const QVariantMap& map) {
            return std::shared_ptr<platform::Archivable>(decode(map));
        });
    });
}
