// Subtitles from local files: reading, side files beside a video, language detection,
// inflation, digests and the cache folder.
#include "subtitles/QVSubtitles.h"

#include "core/ErrorQV.h"
#include "core/QVCache.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "subtitles/QVSubtitlesCharset.h"
#include "subtitles/QVSubtitlesFileReader.h"

#include <QDir>
#include <QFileInfo>

#include <cld2/public/compact_lang_det.h>
#include <openssl/sha.h>

#include <algorithm>
#include <mutex>

#include <dirent.h>

using namespace Qt::StringLiterals;

namespace {

// The extensions of side files.
const QStringList& sideFileExtensions() {
    static const QStringList extensions{u"srt"_s};
    return extensions;
}

QString extensionOfName(const QString& name) {
    // Only the part after the last dot counts: "movie.en.srt" gives "srt". A name without a dot,
    // or ending in one, gives an empty string.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Two lowercase digits per byte, so a 20-byte SHA-1 digest becomes 40 characters.
QString hex(const unsigned char* digest, size_t length) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length)).toHex());
}

platform::Error listingError(const QString& folder) {
    return platform::Error::withDescription(u"NSCocoaErrorDomain"_s, 260,
                                            u"The folder \u201c%1\u201d couldn\u2019t be opened."_s.arg(folder));
}

// The names in `folder` (bytes; "." and ".." left out), in the order of their texts;
// nothing when it cannot be listed.
std::optional<QList<QByteArray>> folderEntries(const QByteArray& folder) {
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return std::nullopt;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        // Copies the name, since the next readdir() may reuse the entry's storage.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    // Different names that are not valid UTF-8 can decode to the same text, with U+FFFD in place
    // of the bad bytes. The bytes then break the tie, so the result does not depend on the order
    // in which the folder lists them.
    std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
        const int order = QString::fromUtf8(a).compare(QString::fromUtf8(b));
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

// Codes the detector writes otherwise than ISO 639-1 has them.
QString isoLanguageOfDetectorCode(const QString& code) {
    // The part after the first hyphen is dropped before the comparison, so "zh-Hant" becomes "zh"
    // and the checks below see a bare language code.
    const QString language = code.section(u'-', 0, 0);
    if (language == u"iw")
        return u"he"_s;
    if (language == u"in")
        return u"id"_s;
    return language;
}

} // namespace

// Checks the extension before the contents are read, so a name of an unknown format fails with the
// format error even when the file is missing. On failure the result is null, and `error` is filled
// only if the caller passed one.
std::shared_ptr<QVSubtitles> QVSubtitles::subtitlesWithURL(const QUrl& url, std::optional<platform::Error>* error) {
    qint64 format = 0;
    if (!subtitlesFormat(format, extensionOfName(url.fileName()))) {
        if (error)
            *error = ErrorQV::qvErrorWithCode(QVErrorCodeInvalidSubtitlesFormat);
        return nullptr;
    }
    // A file that cannot be read gives nothing, whether or not the caller asked for
    // the error: subtitles without content would look like a success.
    const Contents read = readContentsAtOnce(url);
    if (!read.data) {
        if (error)
            *error = read.error;
        return nullptr;
    }
    auto subtitles = std::make_shared<QVSubtitles>();
    // An undetected language is not a failure: the subtitles are still returned, with the language
    // left as it was constructed.
    if (std::optional<QString> language = detectLanguageWithData(*read.data))
        subtitles->setLanguage(*language);
    subtitles->setFormat(format);
    subtitles->setURL(url);
    return subtitles;
}

// Finds side files by name alone and does not open them. A folder that cannot be listed gives an
// error, while a folder without a match gives neither URLs nor an error, so the completion can
// tell the two apart.
void QVSubtitles::subtitlesWithFileURL(const QUrl& videoURL, URLsCompletion completion) {
    if (!completion)
        return;
    platform::dispatchAsyncGlobal(
        [videoURL, completion] {
            // By the path's bytes: a video or side file whose name is not UTF-8 is still
            // found, and matched by a text of its name that keeps such bytes apart.
            const QByteArray video = platform::FileURL::pathOf(videoURL);
            const qsizetype slash = video.lastIndexOf('/');
            // For "/v/movie.mkv" the folder is "/v". For "/movie.mkv" the slash is at 0 and the
            // text before it would be empty, hence the explicit root.
            const QByteArray folder = slash <= 0 ? QByteArray("/") : video.left(slash);
            const QByteArray videoName = video.mid(slash + 1);
            const qsizetype dot = videoName.lastIndexOf('.');
            // The dot added at the end keeps other titles out: "movie.mkv" gives "movie.", which
            // matches "movie.srt" and "movie.en.srt" but not "movie2.srt".
            const QString prefix = platform::FileURL::distinctText(dot < 0 ? videoName : videoName.left(dot)) + u'.';
            const std::optional<QList<QByteArray>> names = folderEntries(folder);
            if (!names) {
                const platform::Error error = listingError(platform::FileURL::displayText(folder));
                platform::dispatchAsyncMain([completion, error] { completion(std::nullopt, error); });
                return;
            }
            QList<QUrl> urls;
            // The root already ends in a slash; adding another would give "//movie.srt".
            const QByteArray base = folder.endsWith('/') ? folder : folder + '/';
            for (const QByteArray& name : *names) {
                // The prefix is compared without regard to case and the extension is lowered
                // first, as the list holds lowercase entries, so "Movie.EN.SRT" is found for
                // "movie.mkv".
                const QString text = platform::FileURL::distinctText(name);
                if (text.startsWith(prefix, Qt::CaseInsensitive) &&
                    sideFileExtensions().contains(extensionOfName(text).toLower()))
                    urls.append(platform::FileURL::withPath(base + name));
            }
            if (urls.isEmpty())
                completion(std::nullopt, std::nullopt);
            else
                completion(urls, std::nullopt);
        },
        platform::DispatchPriority::High);
}

// Decodes the bytes to text first and hands the detector UTF-8, which it expects whatever charset
// the file has. Bytes that cannot be decoded, empty text and an unknown language all give nothing.
std::optional<QString> QVSubtitles::detectLanguageWithData(const QByteArray& data) {
    const std::optional<QString> text = QVSubtitlesCharset::decodeWithDetection(data);
    if (!text || text->isEmpty())
        return std::nullopt;
    const QByteArray utf8 = text->toUtf8();
    bool reliable = false;
    // The detector takes its length as an int, so longer text is cut at INT_MAX bytes. The `true`
    // says the input is plain text, so it does not skip over HTML tags.
    const CLD2::Language language =
        CLD2::DetectLanguage(utf8.constData(), int(qMin<qsizetype>(utf8.size(), INT_MAX)), true, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE)
        return std::nullopt;
    const QString code = isoLanguageOfDetectorCode(QString::fromLatin1(CLD2::LanguageCode(language)));
    // "un" is the detector's code for an unknown language and must not be stored as if it were a
    // real one.
    if (code.isEmpty() || code == u"un")
        return std::nullopt;
    return code;
}

// Hashes the UTF-8 form, so a text and its UTF-8 bytes give the same digest.
QString QVSubtitles::sha1WithString(const QString& text) { return sha1WithData(text.toUtf8()); }

QString QVSubtitles::sha1WithData(const QByteArray& data) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest);
    return hex(digest, sizeof digest);
}

QString QVSubtitles::cacheDir() {
    static std::once_flag once;
    const QString folder = QVCache::cacheDirWithName(u"subtitles"_s);
    // Runs once per process, and callers that arrive during the first call wait until it has
    // finished. Later calls skip the folder creation and only return the path.
    std::call_once(once, [&folder] { QDir().mkpath(folder); });
    return folder;
}
