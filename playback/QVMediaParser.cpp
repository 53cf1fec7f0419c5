#include "playback/QVMediaParser.h"

#include "playback/QVEngineChoice.h"
#include "playback/QVMedia.h"
#include "playback/QVVLCPlayerOptions.h"

#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/FileURL.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VLCMediaInfo.h"

#include <QFileInfo>
#include <QHash>

#include <mutex>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `work` on a task of its own and waits for its result until `deadline`; nothing
// when the deadline passes first (the task runs on, and its result is dropped).
template <typename Result, typename Work>
std::optional<Result> runUntil(Clock::time_point deadline, Work work) {
    struct Shared {
        std::mutex mutex;
        std::optional<Result> result;
        platform::DispatchSemaphore done;
    };
    auto shared = std::make_shared<Shared>();
    platform::dispatchAsyncGlobal(
        [shared, work = std::move(work)]() mutable {
            Result result = work();
            {
                std::lock_guard lock(shared->mutex);
                shared->result = std::move(result);
            }
            shared->done.signal();
        },
        platform::DispatchPriority::High);
    // A semaphore, so that the pool counts this thread as blocked and runs the work.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    (void)shared->done.wait(std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
    std::lock_guard lock(shared->mutex);
    return std::move(shared->result);
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(1));
}

// A local path that exists but is no regular file: probing it could block for ever.
bool isSpecialFile(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    struct stat info {};
    const QByteArray path = platform::FileURL::pathOf(url);
    if (::stat(path.constData(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode);
}

// The instance a new player's engine starts with (made again when the options change):
// probing in it leaves it warm for the engine.
std::shared_ptr<platform::vlc::Instance> probeInstance(const QStringList& options) {
    QString reason;
    auto instance = platform::vlc::Instance::shared(options, &reason);
    if (!instance)
        QVInfoLog(u"player", u"libvlc refused its options: %1"_s, reason);
    return instance;
}

qint64 trackTypeOfVLC(int type) {
    switch (type) {
    case platform::vlc::TrackInfo::Audio: return QVTrackTypeAudio;
    case platform::vlc::TrackInfo::Video: return QVTrackTypeVideo;
    case platform::vlc::TrackInfo::Text: return QVTrackTypeText;
    }
    return QVTrackTypeOther;
}

qint64 trackTypeOfStream(platform::gst::StreamInfo::Type type) {
    switch (type) {
    case platform::gst::StreamInfo::Audio: return QVTrackTypeAudio;
    case platform::gst::StreamInfo::Video: return QVTrackTypeVideo;
    case platform::gst::StreamInfo::Text: return QVTrackTypeText;
    case platform::gst::StreamInfo::Other: break;
    }
    return QVTrackTypeOther;
}

// Marks the refusal that only says the bound passed. (No static object: a parse on a worker
// thread may still run while the process's statics are destroyed at its exit.)
QString expiredKey() {
    return u"QVMediaParserBoundExpired"_s;
}

platform::Error unplayable(bool expired) {
    platform::Error error = ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia);
    if (!expired)
        return error;
    QVariantMap userInfo = error.userInfo();
    userInfo.insert(expiredKey(), true);
    return platform::Error(error.domain(), error.code(), userInfo);
}

void complete(const QVMediaParser::Completion& completion, const std::shared_ptr<QVMedia>& media,
              const std::optional<platform::Error>& error) {
    if (completion)
        platform::dispatchAsyncMain([completion, media, error] { completion(media, error); });
}

} // namespace

// The tables below are never destroyed: a parse on a worker thread can still read them while
// the process's static objects are destroyed at its exit (a SIGTERM during a parse crashed so).
QString QVMediaParser::containerTypeWithURL(const QUrl& url) {
    static const auto& containers = *new const QHash<QString, QString>{
        {u"mp4"_s, u"mp4"_s}, {u"mov"_s, u"qt"_s},     {u"qt"_s, u"qt"_s},     {u"avi"_s, u"avi"_s},
        {u"mkv"_s, u"mkv"_s}, {u"webm"_s, u"webm"_s}, {u"wmv"_s, u"wmv"_s}, {u"m3u8"_s, u"m3u8"_s},
    };
    return containers.value(QFileInfo(url.path()).suffix().toLower(), u"unkw"_s);
}

double QVMediaParser::durationWithVLCMilliseconds(qint64 ms) {
    if (ms == 2147483647 || ms == -2147483648LL)
        return -1.0;
    return static_cast<double>(ms / 1000);
}

QString QVMediaParser::codecWithName(const QString& name) {
    static const auto& codecs = *new const QHash<QString, QString>{{u"avc1"_s, u"h264"_s}, {u"aac"_s, u"mp4a"_s}};
    return codecs.value(name, name);
}

QVMediaParser QVMediaParser::forPlayback(std::chrono::milliseconds bound) {
    QVMediaParser parser(bound);
    parser.m_forPlayback = true;
    return parser;
}

bool QVMediaParser::libvlcProbesFirst(const QVMedia& media) {
    return QVEngineChoice::subtitlesNeedLibvlc(media) || containerTypeWithURL(media.contentURL()) == u"mkv"_s;
}

void QVMediaParser::parseMedia(const std::shared_ptr<QVMedia>& media, Completion completion) const {
    QVMediaParser parser = *this;
    // Read here: the caption style's default font comes from the GUI thread's fonts.
    if (!parser.m_libvlcOptions)
        parser.m_libvlcOptions = QVVLCPlayerOptions::newPlayerOptions();
    platform::dispatchAsyncGlobal([parser, media, completion] { parser.parse(media, completion); },
                                  platform::DispatchPriority::High);
}

void QVMediaParser::parse(const std::shared_ptr<QVMedia>& media, const Completion& completion) const {
    const Clock::time_point start = Clock::now();
    const QUrl url = media->contentURL();
    bool live = false;
    parseLiveBroadcastWithMedia(*media, [&](bool isLive, const std::optional<platform::Error>&) { live = isLive; });
    if (live) {
        complete(completion, media, std::nullopt);
        return;
    }
    if (isSpecialFile(url)) {
        complete(completion, nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
        return;
    }
    bool expired = false;
    if (m_forPlayback && libvlcProbesFirst(*media)) {
        const bool probed = parseLibvlcFirst(*media, start, &expired);
        complete(completion, probed ? media : nullptr, probed ? std::nullopt : std::optional(unplayable(expired)));
        return;
    }
    // Half of the bound for the first probe, the rest (at least the other half) for the second.
    bool supported = false;
    parseMediaWithAVFoundation(*media, start + m_bound / 2,
                               [&](bool isSupported, const std::optional<platform::Error>&) { supported = isSupported; });
    media->setContainerFormat(containerTypeWithURL(url));
    if (supported) {
        complete(completion, media, std::nullopt);
        return;
    }
    if (!parseMediaWithVLCKit(*media, start + m_bound, &expired)) {
        complete(completion, nullptr, unplayable(expired));
        return;
    }
    complete(completion, media, std::nullopt);
}

bool QVMediaParser::isExpiry(const platform::Error& error) {
    return error.domain() == QVErrorDomain && error.code() == QVErrorCodeUnplayableMedia &&
           error.userInfo().value(expiredKey()).toBool();
}

bool QVMediaParser::parseLibvlcFirst(QVMedia& media, Clock::time_point start, bool* expired) const {
    const bool parsed = parseMediaWithVLCKit(media, start + m_bound / 2, expired);
    media.setContainerFormat(containerTypeWithURL(media.contentURL()));
    if (parsed && QVEngineChoice::subtitlesNeedLibvlc(media))
        return true; // libvlc plays it whatever the second engine's probe would say
    bool supported = false;
    parseMediaWithAVFoundation(media, start + m_bound,
                               [&](bool isSupported, const std::optional<platform::Error>&) { supported = isSupported; });
    return supported || parsed;
}

void QVMediaParser::parseLiveBroadcastWithMedia(QVMedia& media, const FlagCompletion& completion) const {
    parseLiveBroadcastWithMedia(media, true, completion);
}

void QVMediaParser::parseLiveBroadcastWithMedia(QVMedia& media, bool useHeadRequest,
                                                const FlagCompletion& completion) const {
    (void)useHeadRequest; // the test is by extension alone
    const bool live = QFileInfo(media.contentURL().path()).suffix().toLower() == u"m3u8"_s;
    if (live) {
        media.setContainerFormat(u"m3u8"_s);
        media.setLiveBroadcast(true);
        media.setAVFoundationSupported(true);
    }
    if (completion)
        completion(live, std::nullopt);
}

void QVMediaParser::parseMediaWithAVFoundation(QVMedia& media, const FlagCompletion& completion) const {
    parseMediaWithAVFoundation(media, Clock::now() + m_bound, completion);
}

void QVMediaParser::parseMediaWithAVFoundation(QVMedia& media, Clock::time_point deadline,
                                               const FlagCompletion& completion) const {
    const QUrl url = media.contentURL();
    const auto timeout = remaining(deadline);
    const auto result = runUntil<platform::gst::DiscoveryResult>(
        deadline, [url, timeout] { return platform::gst::discover(url, timeout); });
    const bool supported = result && fillWithSecondEngineStreams(media, *result);
    if (completion)
        completion(supported, std::nullopt);
}

bool QVMediaParser::fillWithSecondEngineStreams(QVMedia& media, const platform::gst::DiscoveryResult& result) {
    if (result.status != platform::gst::DiscoveryResult::Ok || result.streams.isEmpty())
        return false;
    QVMedia::TrackList tracks;
    for (const auto& stream : result.streams) {
        const bool needsDecoder = stream.type == platform::gst::StreamInfo::Video ||
                                  stream.type == platform::gst::StreamInfo::Audio;
        if (needsDecoder && !stream.decodable)
            return false;
        auto track = std::make_shared<QVTrack>();
        track->setTrackId(QString::number(stream.number));
        track->setTrackLanguage(stream.language);
        track->setTrackType(trackTypeOfStream(stream.type));
        if (needsDecoder && !stream.codec.trimmed().isEmpty())
            track->setTrackCodec(codecWithName(stream.codec.trimmed()));
        // The first video stream decides the picture size.
        if (stream.type == platform::gst::StreamInfo::Video && media.videoSize().isEmpty())
            media.setVideoSize(QSizeF(stream.size));
        tracks.append(track);
    }
    media.setDuration(result.duration);
    media.setTracks(tracks);
    media.setAVFoundationSupported(true);
    return true;
}

bool QVMediaParser::secondEngineMayAnswerFor(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    const QString container = containerTypeWithURL(url);
    // (A Matroska file is probed by libvlc first, whatever the second engine would find.)
    return QVEngineChoice::secondEngineLikelyForContainer(container) && container != u"mkv"_s;
}

std::shared_ptr<QVMedia> QVMediaParser::mediaWithSecondEngineStreams(const QUrl& url,
                                                                     const platform::gst::DiscoveryResult& streams) {
    if (!secondEngineMayAnswerFor(url))
        return nullptr;
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    if (!fillWithSecondEngineStreams(*media, streams))
        return nullptr; // the probe would go on to libvlc's
    media->setContainerFormat(containerTypeWithURL(url));
    return media;
}

bool QVMediaParser::parseMediaWithVLCKit(QVMedia& media, Clock::time_point deadline, bool* expired) const {
    // Those parseMedia() read on the thread that asked (else read here; value_or() would
    // read the settings here every time, also while the process ends under this worker).
    const QStringList options = m_libvlcOptions ? *m_libvlcOptions : QVVLCPlayerOptions::newPlayerOptions();
    const QUrl url = media.contentURL();
    const auto timeout = remaining(deadline);
    // The instance is made inside the bounded task: loading libvlc's modules the first time
    // can take seconds on a busy machine, and the bound is the caller's whole wait.
    const auto info = runUntil<platform::vlc::MediaInfo>(deadline, [url, timeout, options] {
        const auto instance = probeInstance(options);
        if (!instance)
            return platform::vlc::MediaInfo{}; // not started
        // libvlc's own time-out comes after ours, so that expiry is always a failure here.
        return platform::vlc::parseMedia(instance, url, timeout + std::chrono::seconds(1));
    });
    if (!info || info->status == platform::vlc::MediaInfo::Expired) {
        if (expired)
            *expired = true;
        return false;
    }
    if (info->status == platform::vlc::MediaInfo::NotStarted)
        return false;
    if (info->durationMs)
        media.setDuration(durationWithVLCMilliseconds(*info->durationMs));
    QVMedia::TrackList tracks;
    for (const auto& entry : info->tracks) {
        auto track = std::make_shared<QVTrack>();
        track->setTrackId(QString::number(entry.id));
        track->setTrackLanguage(entry.language);
        track->setTrackType(trackTypeOfVLC(entry.type));
        if (entry.type == platform::vlc::TrackInfo::Video || entry.type == platform::vlc::TrackInfo::Audio)
            track->setTrackCodec(platform::vlc::codecText(entry.codec).value_or(QString()));
        if (entry.type == platform::vlc::TrackInfo::Video && entry.width > 0 && entry.height > 0)
            media.setVideoSize(QSizeF(entry.width, entry.height));
        tracks.append(track);
    }
    media.setTracks(tracks);
    return true;
}
