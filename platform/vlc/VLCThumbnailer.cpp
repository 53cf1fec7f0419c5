/*
 * Grabs one video frame of a media, scaled to a given width, with run() blocking until there is a
 * frame, an error, a cancel or the deadline. run() first lets durationSeconds() parse the media
 * for its length and picture size, then starts a player that draws into memory: setUpFormat()
 * settles the size, lockFrame() lends the buffer and displayFrame() keeps the first picture.
 * libvlc's threads and run() share their state under m_mutex and wake each other through
 * m_changed. Once m_done is set, displayFrame() and finishWithError() change nothing more.
 */
#include "platform/vlc/VLCThumbnailer.h"

#include "platform/vlc/VLCWork.h"

#include <vlc/vlc.h>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace platform::vlc {
namespace {

Thumbnailer* self(void* opaque) {
    return static_cast<Thumbnailer*>(opaque);
}

unsigned setupCallback(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                       unsigned* lines) {
    // This callback gets the address of the opaque pointer, not the pointer itself, hence the
    // dereference.
    return self(*opaque)->setUpFormat(chroma, width, height, pitches, lines);
}

void* lockCallback(void* opaque, void** planes) {
    *planes = self(opaque)->lockFrame();
    // This is the picture id that libvlc passes on to the unlock and display callbacks; neither
    // looks at it.
    return nullptr;
}

// Nothing to release: lockFrame() holds the mutex only while it fetches the pointer.
void unlockCallback(void*, void*, void* const*) {}

void displayCallback(void* opaque, void*) {
    self(opaque)->displayFrame();
}

// Reaching the end is an error only when no picture came before it, since finishWithError() leaves
// a finished grab alone.
void playerEventCallback(const libvlc_event_t* event, void* opaque) {
    if (event->type == libvlc_MediaPlayerEncounteredError)
        self(opaque)->finishWithError(u"libvlc could not play the media"_s);
    else if (event->type == libvlc_MediaPlayerEndReached)
        self(opaque)->finishWithError(u"no video frame"_s);
}

// Lives on durationSeconds()'s stack, so the callback must be detached before that returns.
struct ParseState {
    std::mutex* mutex;
    std::condition_variable* changed;
    bool* parsed;
};

void parsedCallback(const libvlc_event_t*, void* opaque) {
    auto* state = static_cast<ParseState*>(opaque);
    std::lock_guard lock(*state->mutex);
    *state->parsed = true;
    state->changed->notify_all();
}

} // namespace

Thumbnailer::Thumbnailer(QUrl url, int width, double position, std::chrono::milliseconds deadline)
    : m_url(std::move(url)), m_width(width), m_position(position), m_deadline(deadline) {}

std::shared_ptr<Instance> Thumbnailer::sharedInstance() {
    static std::mutex mutex;
    // Never destroyed, as the players' kept instance: a grab may still run at exit.
    static auto* const instance = new std::shared_ptr<Instance>;
    std::lock_guard lock(mutex);
    // A failed creation leaves this empty, and the next grab tries again.
    if (!*instance) {
        *instance = Instance::create({u"--no-audio"_s, u"--intf=dummy"_s, u"--no-video-title-show"_s,
                                      u"--no-stats"_s, u"--no-sub-autodetect-file"_s, u"--no-spu"_s, u"--no-osd"_s,
                                      u"--no-snapshot-preview"_s, u"--quiet"_s});
    }
    return *instance;
}

// Keeps the video's proportions: 1920×1080 at width 320 gives 320×180. The height is at least 1,
// so 4000×2 gives 320×1 and not 320×0. It is cut at one above MaximumFrameSide, which keeps the
// cast to int in range and still makes refusalOfFrame() refuse it. A width of 0 or less means the
// video's own size.
QSize Thumbnailer::frameSizeForVideo(const QSize& videoSize, int width) {
    if (videoSize.width() <= 0 || videoSize.height() <= 0)
        return {};
    if (width <= 0)
        return videoSize;
    const double height = std::round(double(width) * videoSize.height() / videoSize.width());
    return QSize(width, int(std::min<double>(std::max(height, 1.0), MaximumFrameSide + 1)));
}

// A null string means that the size is accepted.
QString Thumbnailer::refusalOfFrame(const QSize& size) {
    if (size.isEmpty() || size.width() > MaximumFrameSide || size.height() > MaximumFrameSide)
        return u"frame of %1×%2 refused"_s.arg(size.width()).arg(size.height());
    return {};
}

unsigned Thumbnailer::setUpFormat(char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                  unsigned* lines) {
    std::lock_guard lock(m_mutex);
    // Bounded before the cast, as a huge unsigned value could turn into a negative int.
    const QSize decoded(int(std::min(*width, 65535u)), int(std::min(*height, 65535u)));
    // The parsed size comes first because it allows for pixels that are not square; the decoded
    // size serves when parsing found none.
    const QSize size = frameSizeForVideo(m_videoSize.isEmpty() ? decoded : m_videoSize, m_width);
    if (const QString refusal = refusalOfFrame(size); !refusal.isEmpty()) {
        m_error = refusal;
        // Wakes run() with the reason at once; otherwise it could wait until the deadline for a
        // picture that cannot come.
        m_done = true;
        m_changed.notify_all();
        return 0;
    }
    // RV32 and Format_RGB32 both take four bytes a pixel, so the pitch equals the image's own line
    // length: 320 pixels make 1280 bytes.
    std::memcpy(chroma, "RV32", 4);
    *width = unsigned(size.width());
    *height = unsigned(size.height());
    *pitches = *width * 4;
    *lines = *height;
    m_buffer = QImage(size, QImage::Format_RGB32);
    m_buffer.fill(Qt::black);
    return 1;
}

void* Thumbnailer::lockFrame() {
    std::lock_guard lock(m_mutex);
    return m_buffer.bits();
}

void Thumbnailer::displayFrame() {
    std::lock_guard lock(m_mutex);
    if (m_done)
        return;
    // libvlc goes on drawing into m_buffer through the raw pointer until the player stops, so the
    // kept frame needs pixels of its own.
    m_frame = m_buffer.copy();
    m_done = true;
    m_changed.notify_all();
}

void Thumbnailer::finishWithError(const QString& error) {
    std::lock_guard lock(m_mutex);
    if (m_done)
        return;
    m_error = error;
    m_done = true;
    m_changed.notify_all();
}

// Only sets the flag and wakes the waits; run() itself stops the player. A cancel that comes
// before playback counts too, as run() looks at the flag before it starts the player.
void Thumbnailer::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

double Thumbnailer::durationSeconds(libvlc_media_t* media, std::chrono::steady_clock::time_point end) {
    ParseState state{&m_mutex, &m_changed, &m_parsed};
    libvlc_event_manager_t* events = libvlc_media_event_manager(media);
    libvlc_event_attach(events, libvlc_MediaParsedChanged, parsedCallback, &state);
    // A film from a media server is parsed over the network as well: unparsed, it has no
    // duration, and its frame would come from its first picture (black, for most films).
    const auto parseFlags = m_url.isLocalFile() ? libvlc_media_parse_local : libvlc_media_parse_network;
    // One deadline covers both parsing and playback, so time spent here is missing later. With
    // nothing left, no parse is started.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const bool parsing = left.count() > 0 && libvlc_media_parse_with_options(media, parseFlags, int(left.count())) == 0;
    if (parsing) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, end, [this] { return m_parsed || m_cancelled; });
    }
    libvlc_media_parse_stop(media);
    if (parsing) {
        // A stopped parse has ended when libvlc tells it: until then its input still reads.
        std::unique_lock lock(m_mutex);
        // Passes at once when the parse has already told its end. m_cancelled does not cut this
        // wait short, because a cancelled parse still has to end.
        m_changed.wait_for(lock, StoppedParseEndWait, [this] { return m_parsed; });
    }
    libvlc_event_detach(events, libvlc_MediaParsedChanged, parsedCallback, &state);
    libvlc_media_track_t** tracks = nullptr;
    const unsigned count = libvlc_media_tracks_get(media, &tracks);
    for (unsigned i = 0; i < count; ++i) {
        const libvlc_media_track_t* track = tracks[i];
        // The first video track with a known size decides; the others are not looked at.
        if (track->i_type != libvlc_track_video || !track->video || !track->video->i_width || !track->video->i_height)
            continue;
        // Widened or narrowed by the pixel's shape: 720×576 with 16:15 pixels counts as 768×576.
        double width = track->video->i_width;
        if (track->video->i_sar_num > 0 && track->video->i_sar_den > 0)
            width = width * track->video->i_sar_num / track->video->i_sar_den;
        std::lock_guard lock(m_mutex);
        m_videoSize = QSize(int(std::min(std::round(width), 65535.0)), int(std::min(track->video->i_height, 65535u)));
        break;
    }
    if (tracks)
        libvlc_media_tracks_release(tracks, count);
    const libvlc_time_t duration = libvlc_media_get_duration(media);
    // 0 stands for an unknown length; run() then sets no start time, and the frame comes from the
    // beginning.
    return duration > 0 ? double(duration) / 1000.0 : 0.0;
}

Thumbnailer::Result Thumbnailer::run() {
    Result result;
    // The process's end cancels the grab and waits for it.
    const WorkScope work([this] { cancel(); });
    if (!work.admitted()) {
        result.error = u"cancelled"_s;
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + m_deadline;
    const std::shared_ptr<Instance> instance = sharedInstance();
    libvlc_media_t* media = instance ? libvlc_media_new_location(instance->handle(), m_url.toEncoded().constData())
                                     : nullptr;
    if (!media) {
        result.error = u"libvlc could not open the media"_s;
        return result;
    }
    const double duration = durationSeconds(media, end);
    // A frame that would be refused is refused before a player starts: libvlc takes many
    // seconds to stop a player whose picture format was turned down.
    const QSize known = [this] {
        std::lock_guard lock(m_mutex);
        return m_videoSize;
    }();
    // An unknown size is not refused here: setUpFormat() judges the decoded one later.
    if (!known.isEmpty()) {
        if (const QString refusal = refusalOfFrame(frameSizeForVideo(known, m_width)); !refusal.isEmpty()) {
            libvlc_media_release(media);
            result.error = refusal;
            return result;
        }
    }
    // A film of 5400 s at position 0.1 gets ":start-time=540.000".
    if (duration > 0)
        libvlc_media_add_option(media, QByteArray(":start-time=" + QByteArray::number(duration * m_position, 'f', 3)).constData());
    libvlc_media_add_option(media, ":no-audio");
    // One decoding thread per grab: libavcodec otherwise starts one per core (up to six)
    // for every grab, and five grabs at once take the process past its bound of threads;
    // with one each, a grid's pictures came sooner, not later.
    libvlc_media_add_option(media, ":avcodec-threads=1");
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    // The player holds its own reference to the media, so ours can go.
    libvlc_media_release(media);
    // Both sets of callbacks must be in place before play(), when libvlc opens its video output.
    libvlc_video_set_callbacks(player, lockCallback, unlockCallback, displayCallback, this);
    libvlc_video_set_format_callbacks(player, setupCallback, nullptr);
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
    libvlc_event_attach(events, libvlc_MediaPlayerEncounteredError, playerEventCallback, this);
    libvlc_event_attach(events, libvlc_MediaPlayerEndReached, playerEventCallback, this);
    bool started = false;
    {
        std::unique_lock lock(m_mutex);
        if (!m_cancelled) {
            // play() runs without the mutex because the callbacks take it and may come before
            // play() returns. Such an early outcome is not lost: the wait below checks m_done
            // before it sleeps.
            lock.unlock();
            started = libvlc_media_player_play(player) == 0;
            lock.lock();
            if (started)
                m_changed.wait_until(lock, end, [this] { return m_done || m_cancelled; });
        }
    }
    // Called without m_mutex: stopping waits for threads whose callbacks may need it. The player
    // must be stopped before this function returns, as those callbacks use `this`.
    libvlc_media_player_stop(player);
    libvlc_event_detach(events, libvlc_MediaPlayerEncounteredError, playerEventCallback, this);
    libvlc_event_detach(events, libvlc_MediaPlayerEndReached, playerEventCallback, this);
    libvlc_media_player_release(player);
    std::lock_guard lock(m_mutex);
    result.frame = m_frame;
    result.error = m_error;
    // A frame or an error that came from a callback is kept, even when cancel() was called as
    // well. Only without either is the reason worked out here.
    if (result.frame.isNull() && result.error.isEmpty()) {
        result.timedOut = !m_cancelled;
        result.error = m_cancelled ? u"cancelled"_s : (started ? u"timed out"_s : u"libvlc could not play the media"_s);
    }
    return result;
}

} // namespace platform::vlc
