/*
 * Holds the lock-guarded properties of a subtitles source, presents them as a track, and maps
 * format codes to file extensions. The mutex is not recursive, so a method that holds it reads the
 * fields directly, while the track methods that call a getter take no lock themselves. One table
 * serves both directions of the format lookup.
 */
#include "subtitles/QVSubtitles.h"

#include <QLocale>

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <array>

using namespace Qt::StringLiterals;

namespace {

struct FormatRow {
    qint64 code;
    QLatin1StringView extension;
};

// The formats by code; 2 and 3 are shown only by the VLC-based engine.
constexpr std::array<FormatRow, 4> Formats{{
    {QVSubtitlesFormatSRT, QLatin1StringView("srt")},
    {QVSubtitlesFormatSSA, QLatin1StringView("ssa")},
    {QVSubtitlesFormatASS, QLatin1StringView("ass")},
    {QVSubtitlesFormatWebVTT, QLatin1StringView("vtt")},
}};

// The name of a language in the current locale's language, by ICU.
QString displayNameOfLanguage(const QString& language) {
    const QByteArray code = language.toUtf8();
    // ICU takes a locale name such as en_US, which is the form QLocale::name() gives.
    const QByteArray display = QLocale().name().toUtf8();
    std::array<UChar, 256> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uloc_getDisplayLanguage(code.constData(), display.constData(), buffer.data(), buffer.size(), &status);
    // A name too long for the buffer also counts as a failure, so the caller then gets the
    // language code itself.
    if (U_FAILURE(status) || length <= 0)
        return language;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), qMin<int32_t>(length, buffer.size()));
}

} // namespace

// The fallback name is worked out on each call and not stored, so it follows later changes of
// language or locale.
QString QVSubtitles::title() const {
    std::lock_guard lock(m_mutex);
    if (!m_title.isEmpty())
        return m_title;
    if (m_language.isEmpty())
        return {};
    return displayNameOfLanguage(m_language);
}

void QVSubtitles::setTitle(const QString& title) {
    std::lock_guard lock(m_mutex);
    m_title = title;
}

QString QVSubtitles::embeddedTrackId() const {
    std::lock_guard lock(m_mutex);
    return m_embeddedTrackId;
}

void QVSubtitles::setEmbeddedTrackId(const QString& trackId) {
    std::lock_guard lock(m_mutex);
    m_embeddedTrackId = trackId;
}

QString QVSubtitles::language() const {
    std::lock_guard lock(m_mutex);
    return m_language;
}

void QVSubtitles::setLanguage(const QString& language) {
    std::lock_guard lock(m_mutex);
    m_language = language;
}

qint64 QVSubtitles::format() const {
    std::lock_guard lock(m_mutex);
    return m_format;
}

void QVSubtitles::setFormat(qint64 format) {
    std::lock_guard lock(m_mutex);
    m_format = format;
}

QUrl QVSubtitles::URL() const {
    std::lock_guard lock(m_mutex);
    return m_url;
}

void QVSubtitles::setURL(const QUrl& url) {
    std::lock_guard lock(m_mutex);
    m_url = url;
}

double QVSubtitles::delay() const {
    std::lock_guard lock(m_mutex);
    return m_delay;
}

void QVSubtitles::setDelay(double delay) {
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

bool QVSubtitles::areEmbedded() const {
    std::lock_guard lock(m_mutex);
    // Tests the field rather than calling embeddedTrackId(), which would lock the mutex a second
    // time.
    return !m_embeddedTrackId.isEmpty();
}

bool QVSubtitles::areValid() const {
    std::lock_guard lock(m_mutex);
    return !m_embeddedTrackId.isEmpty() || !m_url.isEmpty();
}

// Reads everything under one lock, so the URL, format and flags belong together; separate getter
// calls could straddle a change made on another thread.
QVSubtitles::Snapshot QVSubtitles::snapshot() const {
    std::lock_guard lock(m_mutex);
    const bool embedded = !m_embeddedTrackId.isEmpty();
    return {m_url, m_format, embedded, embedded || !m_url.isEmpty()};
}

// The last resort is the stored title, not title(), so the id can be empty even when a language
// name would be displayed.
QString QVSubtitles::trackId() const {
    std::lock_guard lock(m_mutex);
    if (!m_embeddedTrackId.isEmpty())
        return m_embeddedTrackId;
    if (!m_url.isEmpty())
        return m_url.toString(QUrl::FullyEncoded);
    return m_title;
}

QString QVSubtitles::trackTitle() const { return title(); }

// format() locks and unlocks before the table lookup, which needs no lock. An unset format gives
// an empty codec.
QString QVSubtitles::trackCodec() const { return subtitlesExtensionWithFormat(format()); }

QString QVSubtitles::trackLanguage() const { return language(); }

bool QVSubtitles::subtitlesFormat(qint64& format, const QString& extension) {
    // The extension comes without its dot: "SRT" matches srt and gives code 1, while ".srt"
    // matches nothing.
    const QString lower = extension.toLower();
    for (const FormatRow& row : Formats) {
        if (lower == row.extension) {
            format = row.code;
            return true;
        }
    }
    return false;
}

QString QVSubtitles::subtitlesExtensionWithFormat(qint64 format) {
    for (const FormatRow& row : Formats) {
        if (row.code == format)
            return row.extension;
    }
    return {};
}

// Copies only the id and the language. The title stays unset, so the language's name is displayed,
// and the format stays 0. A track with an empty id gives an object that is neither embedded nor
// valid.
std::shared_ptr<QVSubtitles> QVSubtitles::subtitlesWithTrack(const QVTrackProtocol& track) {
    if (track.trackType() != QVTrackTypeText)
        return nullptr;
    auto subtitles = std::make_shared<QVSubtitles>();
    subtitles->setEmbeddedTrackId(track.trackId());
    subtitles->setLanguage(track.trackLanguage());
    return subtitles;
}
