#pragma once
// Reads SRT bytes into captions whose text carries its markup as attributes, removes
// credit and advertising captions, and writes captions back as SRT or WebVTT bytes.
// The synchronous operations are pure functions of their input and run on any thread;
// the asynchronous decode loads a subtitles object first (see decodeSubtitles).

#include "platform/foundation/Error.h"
#include "subtitles/QVCaption.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QVSubtitles;

class QVSubtitlesParser {
public:
    using CaptionsCompletion =
        std::function<void(const std::optional<QVCaptionList>& captions, const std::optional<platform::Error>& error)>;

    // True only for SRT.
    [[nodiscard]] static bool canDecodeFormat(qint64 format);
    // True for SRT and WebVTT.
    [[nodiscard]] static bool canEncodeFormat(qint64 format);

    // SRT bytes to captions (never fails for SRT: no caption gives an empty list); any
    // other format gives nothing and the error of code 1, "Invalid subtitles format".
    [[nodiscard]] std::optional<QVCaptionList> decodeData(const QByteArray& data, qint64 format,
                                                          std::optional<platform::Error>* error = nullptr) const;
    // The text of subtitle bytes in whatever encoding they came (detected, else by mark,
    // else UTF-8, else ISO 8859-1). `detect` false skips the detector.
    [[nodiscard]] static QString stringByDecodingData(const QByteArray& data, bool detect = true);
    // The SRT block parser; it never fails.
    [[nodiscard]] static QVCaptionList parseSrtString(const QString& text);
    // "hh:mm:ss,mmm" (or fewer parts, "," or ".") to seconds, parts read as 32-bit floats.
    [[nodiscard]] static double parseStrTime(const QString& text);
    // The caption markup (i, em, b, strong, u, font color, &lt; &gt; &amp;) as attributes.
    [[nodiscard]] static QVAttributedString attributedStringWithSrtText(const QString& text);
    // The captions without credit and advertising ones, in their order.
    [[nodiscard]] static QVCaptionList captionsByRemovingUndesirableCaptions(const QVCaptionList& captions);

    // Captions to SRT (UTF-8 with a mark) or WebVTT bytes; any other format gives nothing
    // and the error of code 1.
    [[nodiscard]] std::optional<QByteArray> encodeCaptions(const QVCaptionList& captions, qint64 format,
                                                           std::optional<platform::Error>* error = nullptr) const;
    // The byte writer: a UTF-8 mark and UTF-8 texts, or Windows-1252 texts; WebVTT header
    // and "." before the milliseconds, or ",".
    [[nodiscard]] static QByteArray srtDataWithCaptions(const QVCaptionList& captions, bool utf8, bool vtt);
    // "hh:mm:ss" then the separator and three millisecond digits.
    [[nodiscard]] static QString formatSrtTime(double time, QChar separator);
    // The text with its attributes written as b, i, u and font tags.
    [[nodiscard]] static QString formatSrtWithAttributedString(const QVAttributedString& text);
    // "&" → "&amp;", "<" → "&lt;", ">" → "&gt;".
    [[nodiscard]] static QString stringByEscapingSrtText(const QString& text);

    // Loads the cleaned bytes of `subtitles` and decodes them on a global queue.
    // Without subtitles: (nothing, nothing) at once. A load error arrives on the thread
    // of the load; the captions on the global queue. Nothing happens without a completion.
    void decodeSubtitlesInBackground(const std::shared_ptr<QVSubtitles>& subtitles,
                                     CaptionsCompletion completion) const;
    // The same on a parser of its own, completing on the main queue (the players
    // controller and the caption layer read the result there).
    static void decodeSubtitles(const std::shared_ptr<QVSubtitles>& subtitles, CaptionsCompletion completion);
};
