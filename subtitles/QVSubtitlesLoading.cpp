// Loading the bytes of subtitles: raw bytes from disk, the key-value cache or the web;
// cleaned bytes; the temporary file; and the parser's asynchronous decode.
#include "subtitles/QVSubtitles.h"

#include "core/ErrorQV.h"
#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "core/kd/KDURLError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/URLSession.h"
#include "subtitles/QVSubtitlesFileReader.h"
#include "subtitles/QVSubtitlesParser.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// Carries subtitles from their URL to bytes, a file or captions through a chain of completions.
// readDataWithCompletion gets raw bytes, inflatedDataWithCompletion runs it on a global queue and
// unpacks gzip, dataWithCompletion cleans the result, and temporaryPathWithCompletion writes that
// to disk. The decoder branches off after inflating and applies the same credit filter to the
// parsed captions. Cache reads and writes share one key built from the fully encoded URL, and
// completions may run on another thread than the caller's.
QString cacheKeyOfURL(const QUrl& url) { return u"subdata:%1"_s.arg(url.toString(QUrl::FullyEncoded)); }

bool isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

void fetch(const QUrl& url, const QVSubtitles::DataCompletion& completion) {
    QVDebugLog(u"subs", u"loading subs from %1"_s, url);
    platform::URLSession::shared().dataTask(
        platform::URLRequest(url), [url, completion](const std::optional<QByteArray>& data,
                                                     const std::optional<platform::URLResponse>& response,
                                                     const std::optional<platform::Error>& error) {
            // A load that brings neither data nor an error completes with both empty, so callers
            // must test the data and not only the error.
            if (error || !data) {
                completion(std::nullopt, error);
                return;
            }
            // A response that is not HTTP has no status code, so the check below is given none.
            const std::optional<int> status =
                response && response->isHTTPResponse() ? std::optional<int>(response->statusCode) : std::nullopt;
            if (std::optional<platform::Error> statusError = ErrorQV::errorWithURLResponse(url, status)) {
                completion(std::nullopt, statusError);
                return;
            }
            // Storing comes after the status check, so the body of a refused request is not
            // cached. An empty body is still delivered but not stored, and the next read asks the
            // web again.
            if (!data->isEmpty())
                QVKVCache::sharedCache().cacheObject(QVariant(*data), cacheKeyOfURL(url));
            completion(*data, std::nullopt);
        });
}

// The captions that survive the credit filter, or all of them when none would (so
// that subtitles of nothing but credits still show); nothing when no caption is read.
std::optional<QVCaptionList> keptCaptions(const QVCaptionList& captions) {
    if (captions.isEmpty())
        return std::nullopt;
    const QVCaptionList kept = QVSubtitlesParser::captionsByRemovingUndesirableCaptions(captions);
    return kept.isEmpty() ? std::nullopt : std::optional(kept);
}

// The bytes as cleaned captions in the same format, or the bytes unchanged when
// they hold no caption that survives the credit filter or the format is not both
// readable and writable.
QByteArray cleaned(const QByteArray& bytes, qint64 format) {
    // Both conditions hold only for SRT, so WebVTT, which can be written but not read, passes
    // through unchanged.
    if (bytes.isEmpty() || !QVSubtitlesParser::canDecodeFormat(format) || !QVSubtitlesParser::canEncodeFormat(format))
        return bytes;
    const QVSubtitlesParser parser;
    const std::optional<QVCaptionList> captions = parser.decodeData(bytes, format);
    const std::optional<QVCaptionList> kept = captions ? keptCaptions(*captions) : std::nullopt;
    if (!kept)
        return bytes;
    const std::optional<QByteArray> encoded = parser.encodeCaptions(*kept, format);
    return encoded && !encoded->isEmpty() ? *encoded : bytes;
}

} // namespace

void QVSubtitles::readDataWithCompletion(DataCompletion completion) const {
    if (!completion)
        return;
    const Snapshot state = snapshot();
    // For a local file the completion runs before this method returns, on the caller's thread.
    if (state.url.isLocalFile()) {
        QVSubtitlesFileReader::Result read = QVSubtitlesFileReader::read(state.url, MaximumFileSize);
        completion(read.data, read.error);
        return;
    }
    if (!isWebURL(state.url)) {
        completion(std::nullopt, KDURLError::errorWithCode(KDURLErrorUnsupportedURL, state.url, u"unsupported URL"_s));
        return;
    }
    const QUrl url = state.url;
    QVKVCache::sharedCache().cachedObjectForKey(
        cacheKeyOfURL(url), [url, completion](std::optional<QVariant> object, qint64, qint64) {
            // An entry of another type or without bytes counts as a miss and leads to the web.
            if (object && object->typeId() == QMetaType::QByteArray && !object->toByteArray().isEmpty()) {
                completion(object->toByteArray(), std::nullopt);
                return;
            }
            fetch(url, completion);
        });
}

void QVSubtitles::inflatedDataWithCompletion(DataCompletion completion) const {
    if (!completion)
        return;
    const Snapshot state = snapshot();
    // Embedded subtitles are read by the engine from the media; nothing is fetched.
    if (!state.valid || state.embedded) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    // The load may outlive this object, so it runs on a shared copy that the queued block keeps
    // alive. Only the URL and format are carried over, which is all that reading needs.
    auto self = std::make_shared<QVSubtitles>();
    self->setURL(state.url);
    self->setFormat(state.format);
    platform::dispatchAsyncGlobal(
        [self, state, completion] {
            self->readDataWithCompletion([state, completion](const std::optional<QByteArray>& data,
                                                             const std::optional<platform::Error>& error) {
                if (!data) {
                    completion(std::nullopt, error);
                    return;
                }
                // The suffix is the part after the last dot of the path, so "film.srt.gz" is
                // unpacked, and a query after the path plays no part. When inflating fails or
                // yields nothing, the bytes go on as they came.
                if (QFileInfo(state.url.path()).suffix() == u"gz") {
                    if (std::optional<QByteArray> inflated = dataByInflatingData(*data); inflated && !inflated->isEmpty()) {
                        completion(*inflated, error);
                        return;
                    }
                }
                completion(data, error);
            });
        },
        platform::DispatchPriority::High);
}

void QVSubtitles::dataWithCompletion(DataCompletion completion) const {
    if (!completion)
        return;
    // The format is read now and captured by value, since the callback may run after this object
    // has changed or gone.
    inflatedDataWithCompletion([format = format(), completion](const std::optional<QByteArray>& data,
                                                               const std::optional<platform::Error>& error) {
        completion(data ? std::optional(cleaned(*data, format)) : std::nullopt, error);
    });
}

std::optional<QString> QVSubtitles::temporaryPath() const {
    const Snapshot state = snapshot();
    if (!state.valid || state.embedded)
        return std::nullopt;
    // The format chooses the extension, and the suffix of the URL serves only when the format has
    // none. The same URL and format give the same path, which is how removeTemporaryFile finds the
    // file again.
    QString extension = subtitlesExtensionWithFormat(state.format);
    if (extension.isEmpty())
        extension = QFileInfo(state.url.path()).suffix();
    // The name is a digest: nothing of the URL (which may come from a reply) becomes a path.
    const QString name = u"%1.%2"_s.arg(sha1WithString(state.url.toString(QUrl::FullyEncoded)), extension);
    return cacheDir() + u'/' + name;
}

void QVSubtitles::temporaryPathWithCompletion(PathCompletion completion) const {
    if (!completion)
        return;
    // Taken before the load starts, so a URL changed meanwhile does not redirect the write.
    const std::optional<QString> path = temporaryPath();
    dataWithCompletion([path, completion](const std::optional<QByteArray>& data,
                                          const std::optional<platform::Error>& error) {
        if (!path || !data || data->isEmpty()) {
            completion(std::nullopt, error);
            return;
        }
        QSaveFile file(*path);
        // QSaveFile replaces the target only at commit, so a failed or short write leaves an
        // earlier file intact. The order of the tests matters: commit is reached only once the
        // whole size was written.
        if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
            completion(std::nullopt, platform::Error::withDescription(u"NSCocoaErrorDomain"_s, 512, file.errorString()));
            return;
        }
        completion(*path, error);
    });
}

void QVSubtitles::removeTemporaryFile() const {
    // The path is worked out afresh, so the URL and format must still be those the file was
    // written under.
    if (const std::optional<QString> path = temporaryPath(); path && !path->isEmpty())
        QFile::remove(*path);
}

void QVSubtitlesParser::decodeSubtitlesInBackground(const std::shared_ptr<QVSubtitles>& subtitles,
                                                    CaptionsCompletion completion) const {
    if (!completion)
        return;
    if (!subtitles) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    // The captions are read once and filtered, as cleaning would; the cleaned bytes are
    // not written and read again.
    const qint64 format = subtitles->format();
    subtitles->inflatedDataWithCompletion([format, completion](const std::optional<QByteArray>& data,
                                                               const std::optional<platform::Error>& error) {
        if (error) {
            QVInfoLog(u"subtitles", u"error loading subtitles data: %1"_s, *error);
            completion(std::nullopt, error);
            return;
        }
        // Embedded or invalid subtitles arrive here with neither data nor error. They are parsed
        // as empty bytes, which gives an empty list for SRT and the format error for anything
        // else.
        const QByteArray bytes = data.value_or(QByteArray());
        // Parsing gets its own block on the global queue, so it does not hold up the thread that
        // delivered the bytes.
        platform::dispatchAsyncGlobal([bytes, format, completion] {
            std::optional<platform::Error> decodeError;
            std::optional<QVCaptionList> captions = QVSubtitlesParser().decodeData(bytes, format, &decodeError);
            if (decodeError) {
                QVInfoLog(u"subtitles", u"error parsing subtitles: %1"_s, *decodeError);
                completion(std::nullopt, decodeError);
                return;
            }
            // decodeData returns nothing only together with an error, so a list is present here.
            // With 10 captions of which 2 are credits, 8 remain; if all 10 are credits, all 10
            // stay.
            if (const std::optional<QVCaptionList> kept = keptCaptions(*captions))
                captions = kept;
            completion(captions, std::nullopt);
        });
    });
}

void QVSubtitlesParser::decodeSubtitles(const std::shared_ptr<QVSubtitles>& subtitles, CaptionsCompletion completion) {
    auto parser = std::make_shared<QVSubtitlesParser>();
    parser->decodeSubtitlesInBackground(
        subtitles, [parser, completion](const std::optional<QVCaptionList>& captions,
                                        const std::optional<platform::Error>& error) {
            // The wrapper passed on is never empty, so the check in decodeSubtitlesInBackground
            // does not catch an empty completion and it is tested here.
            if (!completion)
                return;
            // Errors and the result for null subtitles take this hop too, so every outcome reaches
            // the caller on the main queue.
            platform::dispatchAsyncMain([completion, captions, error] { completion(captions, error); });
        });
}
