/*
 * Parses one media with libvlc, waits for the outcome, and turns codec numbers into text.
 * parseMedia() keeps a ParseWait on its stack: libvlc's callback sets `finished` in it and the
 * process's end sets `stopped`, both under its mutex and with a wake-up. libvlc holds a plain
 * pointer to that ParseWait, so the event has to be detached before the function returns.
 */
#include "platform/vlc/VLCMediaInfo.h"

#include "platform/vlc/VLCWork.h"

#include <vlc/vlc.h>

#include <condition_variable>
#include <mutex>

namespace platform::vlc {

namespace {

struct ParseWait {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool stopped = false; // the process is ending
};


void onParsedChanged(const libvlc_event_t* event, void* data) {
    auto* wait = static_cast<ParseWait*>(data);
    // Zero is none of the final statuses that statusOf() maps, so the wait goes on.
    if (event->u.media_parsed_changed.new_status == 0)
        return;
    std::lock_guard lock(wait->mutex);
    wait->finished = true;
    wait->changed.notify_all();
}

MediaInfo::Status statusOf(libvlc_media_parsed_status_t status) {
    switch (status) {
    case libvlc_media_parsed_status_skipped:
        return MediaInfo::Skipped;
    case libvlc_media_parsed_status_failed:
        return MediaInfo::Failed;
    case libvlc_media_parsed_status_timeout:
        return MediaInfo::TimedOut;
    case libvlc_media_parsed_status_done:
        return MediaInfo::Done;
    }
    return MediaInfo::Failed;
}

QList<TrackInfo> tracksOf(libvlc_media_t* media) {
    QList<TrackInfo> result;
    libvlc_media_track_t** tracks = nullptr;
    const unsigned count = libvlc_media_tracks_get(media, &tracks);
    for (unsigned i = 0; i < count; ++i) {
        const libvlc_media_track_t* track = tracks[i];
        TrackInfo info;
        info.type = track->i_type;
        info.id = track->i_id;
        info.codec = track->i_codec;
        if (track->psz_language)
            info.language = QString::fromUtf8(track->psz_language);
        // The format details share a union in libvlc's track, so `video` means something for a
        // video track only; other types keep a size of 0×0.
        if (track->i_type == libvlc_track_video && track->video) {
            info.width = track->video->i_width;
            info.height = track->video->i_height;
        }
        result.append(info);
    }
    if (tracks)
        libvlc_media_tracks_release(tracks, count);
    return result;
}

} // namespace

MediaInfo parseMedia(const std::shared_ptr<Instance>& instance, const QUrl& url, std::chrono::milliseconds timeout) {
    MediaInfo info;
    if (!instance)
        return info;
    ParseWait wait;
    // Declared after `wait`, which its callback refers to, so that the scope is destroyed first.
    const WorkScope work([&wait] {
        std::lock_guard lock(wait.mutex);
        wait.stopped = true;
        wait.changed.notify_all();
    });
    if (!work.admitted())
        return info;
    const QByteArray location = url.toEncoded();
    libvlc_media_t* media = libvlc_media_new_location(instance->handle(), location.constData());
    if (!media)
        return info;
    libvlc_event_manager_t* events = libvlc_media_event_manager(media);
    libvlc_event_attach(events, libvlc_MediaParsedChanged, onParsedChanged, &wait);
    const auto flags = static_cast<libvlc_media_parse_flag_t>(libvlc_media_parse_local | libvlc_media_parse_network |
                                                              libvlc_media_fetch_local);
    // When the parse cannot start, the status stays NotStarted and only the clean-up below runs.
    if (libvlc_media_parse_with_options(media, flags, static_cast<int>(timeout.count())) == 0) {
        // A status that came before this lock is not lost, as the predicate is checked before
        // sleeping. A timeout of 2000 ms waits 2500 ms at most.
        std::unique_lock lock(wait.mutex);
        // libvlc reports its own time-out as a final status; wait a little longer for it.
        const bool finished = wait.changed.wait_for(lock, timeout + std::chrono::milliseconds(500),
                                                    [&] { return wait.finished || wait.stopped; }) &&
                              wait.finished;
        lock.unlock();
        if (finished) {
            info.status = statusOf(libvlc_media_get_parsed_status(media));
            const libvlc_time_t length = libvlc_media_get_duration(media);
            // libvlc gives -1 for an unknown length, which leaves durationMs empty; a length of 0
            // is passed on.
            if (length >= 0)
                info.durationMs = length;
            info.tracks = tracksOf(media);
        } else {
            // Length and tracks stay unset here, even if the parse had already found some.
            info.status = MediaInfo::Expired;
            libvlc_media_parse_stop(media);
            // The parse has ended when libvlc tells its (stopped) status: until then its
            // input may still read the media, with the modules it loaded for it.
            lock.lock();
            (void)wait.changed.wait_for(lock, StoppedParseEndWait, [&] { return wait.finished; });
        }
    }
    libvlc_event_detach(events, libvlc_MediaParsedChanged, onParsedChanged, &wait);
    libvlc_media_release(media);
    return info;
}

// Reads from the low byte up: 0x34363268 gives 0x68 'h', 0x32 '2', 0x36 '6', 0x34 '4', so "h264".
// One byte outside 0x20 to 0x7e, such as a zero, gives nothing for the whole code.
std::optional<QString> codecText(quint32 fourcc) {
    QString text;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>((fourcc >> (8 * i)) & 0xff);
        if (byte < 0x20 || byte > 0x7e)
            return std::nullopt;
        text.append(QChar(static_cast<char16_t>(byte)));
    }
    return text;
}

} // namespace platform::vlc
