#pragma once
// One source of subtitles for a piece of media: a subtitles file on disk, a file on
// the web (as the subtitles search finds them), or a text track inside the media.
// It knows its format, detects its language, finds side files next to a video, and
// loads its bytes: read (from disk, the key-value cache or the web), inflate gzip,
// clean the captions, and hand them over or write them to a temporary file.
//
// Thread rules: an object is created and changed on the main thread; its properties
// are guarded by a lock, so the loading operations (which may be started on any
// thread) read a consistent snapshot. Class operations are safe on any thread.

#include "catalogue/QVTrackProtocol.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Format codes, stored and compared as integers.
inline constexpr qint64 QVSubtitlesFormatSRT = 1;
inline constexpr qint64 QVSubtitlesFormatSSA = 2;
inline constexpr qint64 QVSubtitlesFormatASS = 3;
inline constexpr qint64 QVSubtitlesFormatWebVTT = 4;

class QVSubtitles final : public QVTrackProtocol {
public:
    using DataCompletion =
        std::function<void(const std::optional<QByteArray>& data, const std::optional<platform::Error>& error)>;
    using PathCompletion =
        std::function<void(const std::optional<QString>& path, const std::optional<platform::Error>& error)>;
    using URLsCompletion =
        std::function<void(const std::optional<QList<QUrl>>& urls, const std::optional<platform::Error>& error)>;

    // Local files are read up to this size; a larger file is refused as unreadable.
    static constexpr qint64 MaximumFileSize = 64 * 1024 * 1024;
    // Inflated data may grow up to this size; beyond it inflation gives nothing.
    static constexpr qint64 MaximumInflatedSize = 32 * 1024 * 1024;

    QVSubtitles() = default;

    // Display title; when unset, the name of `language` in the current locale, or
    // empty when the language is empty too.
    QString title() const;
    void setTitle(const QString& title);
    // Identifier of a text track inside the media; non-empty means embedded.
    QString embeddedTrackId() const;
    void setEmbeddedTrackId(const QString& trackId);
    QString language() const;
    void setLanguage(const QString& language);
    // 0 when not set.
    qint64 format() const;
    void setFormat(qint64 format);
    QUrl URL() const;
    void setURL(const QUrl& url);
    // The delay chosen for these subtitles, in seconds (kept for the players controller).
    double delay() const;
    void setDelay(double delay);

    // Embedded, or a URL is set.
    bool areValid() const;
    bool areEmbedded() const;

    // Track view: the embedded track id, else the URL's text, else the title.
    QString trackId() const override;
    QString trackTitle() const override;
    // The extension of the format ("srt").
    QString trackCodec() const override;
    QString trackLanguage() const override;
    qint64 trackType() const override { return QVTrackTypeText; }

    // The format of an extension (compared in lower case): true and the code when known;
    // otherwise false and `format` is left alone.
    [[nodiscard]] static bool subtitlesFormat(qint64& format, const QString& extension);
    // "srt", "ssa", "ass", "vtt"; empty for any other code.
    [[nodiscard]] static QString subtitlesExtensionWithFormat(qint64 format);

    // Subtitles for a local file, read at once (format from the extension, language
    // detected from the text). Null, with the error when `error` is given, when the
    // extension is not a subtitles format or the file cannot be read.
    [[nodiscard]] static std::shared_ptr<QVSubtitles> subtitlesWithURL(const QUrl& url,
                                                                      std::optional<platform::Error>* error = nullptr);
    // Embedded subtitles for a text track (type 3); null for a track of another type.
    [[nodiscard]] static std::shared_ptr<QVSubtitles> subtitlesWithTrack(const QVTrackProtocol& track);
    // Subtitle files beside a video file ("Film.srt", "film.en.srt" for "Film.mkv"), found
    // on a global queue. The completion gets (URLs, nothing) or (nothing, nothing) when none
    // matched, on that queue; (nothing, error) on the main queue when the folder cannot be
    // listed. Nothing happens without a completion.
    static void subtitlesWithFileURL(const QUrl& videoURL, URLsCompletion completion);

    // Two-letter code of the language of the text, or nothing.
    [[nodiscard]] static std::optional<QString> detectLanguageWithData(const QByteArray& data);
    // Gzip or zlib inflation; nothing for damaged or cut data or beyond MaximumInflatedSize.
    [[nodiscard]] static std::optional<QByteArray> dataByInflatingData(const QByteArray& data);
    // 40 lower-case hexadecimal digits of the SHA-1 of the UTF-8 text or of the bytes.
    [[nodiscard]] static QString sha1WithString(const QString& text);
    [[nodiscard]] static QString sha1WithData(const QByteArray& data);
    // The "subtitles" folder of the cache root, created on first use.
    [[nodiscard]] static QString cacheDir();

    // The cleaned bytes. Invalid subtitles give (nothing, nothing) at once; embedded ones
    // give (nothing, nothing) at once too, fetching nothing. Otherwise on a background
    // thread. Nothing happens without a completion.
    void dataWithCompletion(DataCompletion completion) const;
    // What cleaning starts from: the raw bytes, inflated when the URL ends in ".gz". The
    // same threads and early answers as dataWithCompletion().
    void inflatedDataWithCompletion(DataCompletion completion) const;
    // The raw bytes: a local file read on the calling thread, a remote file from the
    // key-value cache ("subdata:" and the URL) or fetched (and then cached).
    void readDataWithCompletion(DataCompletion completion) const;

    // The temporary file for these subtitles (cacheDir, SHA-1 of the URL, extension);
    // nothing for invalid or embedded subtitles.
    [[nodiscard]] std::optional<QString> temporaryPath() const;
    // Loads the cleaned bytes and writes them atomically to temporaryPath().
    void temporaryPathWithCompletion(PathCompletion completion) const;
    void removeTemporaryFile() const;

private:
    struct Snapshot {
        QUrl url;
        qint64 format = 0;
        bool embedded = false;
        bool valid = false;
    };
    Snapshot snapshot() const;

    mutable std::mutex m_mutex;
    QString m_title;
    QString m_embeddedTrackId;
    QString m_language;
    qint64 m_format = 0;
    QUrl m_url;
    double m_delay = 0;
};
