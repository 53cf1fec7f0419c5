/*
 * Wraps one libvlc media player and carries its events from libvlc's threads to a handler.
 * onEvent() turns a libvlc event into a PlayerEvent, Guard::post() queues it for the receiver's
 * thread, and deliver() calls the handler there. The Guard is what both sides share, and its mutex
 * settles whether a receiver is still there. The calls to the player go straight to libvlc;
 * without a player they do nothing or give a fallback such as -1, false or an empty list.
 */
#include "platform/vlc/VLCMediaPlayer.h"

#include "platform/foundation/FileURL.h"
#include "platform/vlc/VLCWork.h"

#include <vlc/vlc.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::vlc {

// Shared with libvlc's threads: posts an event to the receiver while it lives.
struct MediaPlayer::Guard {
    // Held by post() for the whole of invokeMethod(), so the destructor cannot clear `receiver`
    // and destroy the object in the middle of it.
    std::mutex mutex;
    QObject* receiver = nullptr;
    MediaPlayer* owner = nullptr;
    // The thread inside setTime(), while it is: libvlc answers a time set on that thread.
    std::atomic<std::thread::id> settingTime{};

    void post(const PlayerEvent& event) {
        std::lock_guard lock(mutex);
        if (!receiver)
            return;
        MediaPlayer* target = owner;
        // The event is copied into the call. The receiver is the call's context object, so Qt
        // drops what is still queued when it is destroyed, and `target` is not used after its end.
        QMetaObject::invokeMethod(receiver, [target, event] { target->deliver(event); }, Qt::QueuedConnection);
    }
};

namespace {

// attachEvents() and detachEvents() both walk this list. A type added here also needs a case in
// onEvent(), which drops the types it does not know. MediaParsedChanged is absent because it
// belongs to the media, and setMedia() attaches it there.
const libvlc_event_type_t PlayerEvents[] = {
    libvlc_MediaPlayerOpening, libvlc_MediaPlayerBuffering,     libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,  libvlc_MediaPlayerStopped,       libvlc_MediaPlayerEndReached,
    libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerLengthChanged,
    libvlc_MediaPlayerVout, libvlc_MediaPlayerESAdded,
};

void onEvent(const libvlc_event_t* event, void* data) {
    PlayerEvent out{PlayerEvent::Opening};
    switch (event->type) {
    case libvlc_MediaPlayerOpening: out.type = PlayerEvent::Opening; break;
    case libvlc_MediaPlayerBuffering:
        out.type = PlayerEvent::Buffering;
        out.cache = event->u.media_player_buffering.new_cache;
        break;
    case libvlc_MediaPlayerPlaying: out.type = PlayerEvent::Playing; break;
    case libvlc_MediaPlayerPaused: out.type = PlayerEvent::Paused; break;
    case libvlc_MediaPlayerStopped: out.type = PlayerEvent::Stopped; break;
    case libvlc_MediaPlayerEndReached: out.type = PlayerEvent::EndReached; break;
    case libvlc_MediaPlayerEncounteredError: out.type = PlayerEvent::EncounteredError; break;
    case libvlc_MediaPlayerTimeChanged:
        out.type = PlayerEvent::TimeChanged;
        out.value = event->u.media_player_time_changed.new_time;
        break;
    case libvlc_MediaPlayerLengthChanged:
        out.type = PlayerEvent::LengthChanged;
        out.value = event->u.media_player_length_changed.new_length;
        break;
    case libvlc_MediaPlayerVout:
        out.type = PlayerEvent::Vout;
        out.value = event->u.media_player_vout.new_count;
        break;
    case libvlc_MediaPlayerESAdded:
        // Only audio tracks are reported; added video and subtitle streams end here.
        if (event->u.media_player_es_changed.i_type != libvlc_track_audio)
            return;
        out.type = PlayerEvent::AudioTrackAdded;
        out.value = event->u.media_player_es_changed.i_id;
        break;
    case libvlc_MediaParsedChanged:
        if (event->u.media_parsed_changed.new_status == 0)
            return;
        out.type = PlayerEvent::MediaParsed;
        break;
    default:
        return;
    }
    auto* guard = static_cast<MediaPlayer::Guard*>(data);
    // Tells an echo by its thread: an event that another thread raises while setTime() runs is not
    // one. Outside setTime() the stored id is the default one, which matches no running thread.
    out.echo = guard->settingTime.load() == std::this_thread::get_id();
    guard->post(out);
}

// Copies libvlc's linked list and then releases it from its head, so callers hold nothing of
// libvlc's. A null list gives an empty result, and an entry without a name gets a null string.
QList<TrackDescription> descriptions(libvlc_track_description_t* list) {
    QList<TrackDescription> result;
    for (auto* entry = list; entry; entry = entry->p_next)
        result.append({entry->i_id, entry->psz_name ? QString::fromUtf8(entry->psz_name) : QString()});
    if (list)
        libvlc_track_description_list_release(list);
    return result;
}

} // namespace

MediaPlayer::MediaPlayer(std::shared_ptr<Instance> instance)
    : m_instance(std::move(instance)), m_receiver(std::make_unique<QObject>()), m_guard(std::make_unique<Guard>()) {
    m_guard->receiver = m_receiver.get();
    m_guard->owner = this;
    // The process's end stops the player's input (on the main thread, as every call here).
    m_work = std::make_unique<WorkScope>([this] {
        if (m_player)
            libvlc_media_player_stop(m_player);
    });
    // m_player then stays null, and the public methods check for that.
    if (!m_work->admitted())
        return;
    m_player = libvlc_media_player_new(m_instance->handle());
    attachEvents();
}

MediaPlayer::~MediaPlayer() {
    {
        // Waits for a post() under way; later ones find no receiver and drop their event.
        std::lock_guard lock(m_guard->mutex);
        m_guard->receiver = nullptr;
    }
    // Goes before the player is released, because the scope's callback uses m_player.
    m_work.reset(); // stopped below
    if (m_player) {
        detachEvents();
        // Stop first and take the window away, so that libvlc never draws into a
        // window that goes away after us.
        libvlc_media_player_stop(m_player);
        if (m_xWindow)
            libvlc_media_player_set_xwindow(m_player, 0);
        libvlc_media_player_release(m_player);
    }
    if (m_media)
        libvlc_media_release(m_media);
}

void MediaPlayer::attachEvents() {
    if (!m_player)
        return;
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(m_player);
    for (const auto type : PlayerEvents)
        libvlc_event_attach(events, type, onEvent, m_guard.get());
}

// Needs a player; the destructor checks for one first. libvlc finds an attachment by its type,
// function and data pointer, so these must be the same as when attaching.
void MediaPlayer::detachEvents() {
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(m_player);
    for (const auto type : PlayerEvents)
        libvlc_event_detach(events, type, onEvent, m_guard.get());
    if (m_media)
        libvlc_event_detach(libvlc_media_event_manager(m_media), libvlc_MediaParsedChanged, onEvent, m_guard.get());
}

// An event that comes while no handler is set is dropped, not kept for a later one.
void MediaPlayer::deliver(const PlayerEvent& event) {
    if (m_handler)
        m_handler(event);
}

// Events of the earlier media that are already queued still reach the handler after this call.
void MediaPlayer::setMedia(const QUrl& url, bool startsPaused) {
    if (!m_player)
        return;
    if (m_media) {
        // This event hangs on the media, not on the player, so it must come off before our
        // reference goes.
        libvlc_event_detach(libvlc_media_event_manager(m_media), libvlc_MediaParsedChanged, onEvent, m_guard.get());
        libvlc_media_release(m_media);
        m_media = nullptr;
    }
    if (!url.isEmpty()) {
        const QByteArray location = platform::FileURL::encoded(url);
        m_media = libvlc_media_new_location(m_instance->handle(), location.constData());
        // The option has to be on the media before an input is opened for it.
        if (m_media && startsPaused)
            libvlc_media_add_option(m_media, ":start-paused");
        if (m_media)
            libvlc_event_attach(libvlc_media_event_manager(m_media), libvlc_MediaParsedChanged, onEvent, m_guard.get());
    }
    // The player takes its own reference, so m_media stays ours to release. A null media, from an
    // empty URL or a failed creation, leaves the player without one.
    libvlc_media_player_set_media(m_player, m_media);
}

void MediaPlayer::setXWindow(quint32 window) {
    if (m_player)
        libvlc_media_player_set_xwindow(m_player, window);
    // Kept for the destructor, which takes the window away only when this is not 0.
    m_xWindow = window;
}

void MediaPlayer::play() {
    if (m_player)
        libvlc_media_player_play(m_player);
}

void MediaPlayer::pause() {
    if (m_player)
        libvlc_media_player_set_pause(m_player, 1);
}

void MediaPlayer::stop() {
    if (m_player)
        libvlc_media_player_stop(m_player);
}

bool MediaPlayer::isPlaying() const {
    return m_player && libvlc_media_player_is_playing(m_player);
}

bool MediaPlayer::hasInput() const {
    if (!m_player)
        return false;
    const libvlc_state_t state = libvlc_media_player_get_state(m_player);
    return state == libvlc_Playing || state == libvlc_Paused || state == libvlc_Buffering;
}

float MediaPlayer::rate() const {
    return m_player ? libvlc_media_player_get_rate(m_player) : 1.0f;
}

void MediaPlayer::setRate(float rate) {
    if (m_player)
        libvlc_media_player_set_rate(m_player, rate);
}

int MediaPlayer::volume() const {
    return m_player ? libvlc_audio_get_volume(m_player) : -1;
}

void MediaPlayer::setVolume(int percent) {
    if (m_player)
        libvlc_audio_set_volume(m_player, percent);
}

// libvlc gives -1 while the mute state is unknown; that counts as not muted.
bool MediaPlayer::isMuted() const {
    return m_player && libvlc_audio_get_mute(m_player) == 1;
}

void MediaPlayer::setMuted(bool muted) {
    if (m_player)
        libvlc_audio_set_mute(m_player, muted ? 1 : 0);
}

void MediaPlayer::setSpuDelay(qint64 microseconds) {
    if (m_player)
        libvlc_video_set_spu_delay(m_player, microseconds);
}

qint64 MediaPlayer::spuDelay() const {
    return m_player ? libvlc_video_get_spu_delay(m_player) : 0;
}

qint64 MediaPlayer::time() const {
    return m_player ? libvlc_media_player_get_time(m_player) : -1;
}

void MediaPlayer::setTime(qint64 milliseconds) {
    if (!m_player)
        return;
    // Marks this thread for the length of the call, which is how onEvent() knows the echo.
    m_guard->settingTime = std::this_thread::get_id();
    libvlc_media_player_set_time(m_player, milliseconds);
    // A mark left behind would make later events raised on this thread look like echoes.
    m_guard->settingTime = std::thread::id();
}

QSize MediaPlayer::videoSize() const {
    unsigned width = 0, height = 0;
    // Asks for the first video output. On failure the result is an invalid QSize (-1×-1), not 0×0,
    // so isEmpty() holds for it.
    if (!m_player || libvlc_video_get_size(m_player, 0, &width, &height) != 0)
        return {};
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

bool MediaPlayer::takeSnapshot(const QString& path) const {
    // The temporary UTF-8 array lives until the end of the full expression, and so through the
    // call.
    return m_player && libvlc_video_take_snapshot(m_player, 0, path.toUtf8().constData(), 0, 0) == 0;
}

QList<TrackDescription> MediaPlayer::audioTracks() const {
    return m_player ? descriptions(libvlc_audio_get_track_description(m_player)) : QList<TrackDescription>();
}

int MediaPlayer::audioTrack() const {
    return m_player ? libvlc_audio_get_track(m_player) : -1;
}

bool MediaPlayer::setAudioTrack(int id) {
    return m_player && libvlc_audio_set_track(m_player, id) == 0;
}

QList<TrackDescription> MediaPlayer::subtitleTracks() const {
    return m_player ? descriptions(libvlc_video_get_spu_description(m_player)) : QList<TrackDescription>();
}

int MediaPlayer::subtitleTrack() const {
    return m_player ? libvlc_video_get_spu(m_player) : -1;
}

bool MediaPlayer::setSubtitleTrack(int id) {
    return m_player && libvlc_video_set_spu(m_player, id) == 0;
}

bool MediaPlayer::addSubtitleFile(const QString& path) {
    if (!m_player)
        return false;
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    return libvlc_media_player_add_slave(m_player, libvlc_media_slave_type_subtitle, uri.constData(), true) == 0;
}

void MediaPlayer::setAdjustEnabled(bool enabled) {
    if (m_player)
        libvlc_video_set_adjust_int(m_player, libvlc_adjust_Enable, enabled ? 1 : 0);
    m_adjustEnabled = enabled;
}

// The cast works because AdjustOption carries libvlc's own numbers, Contrast 1 to Gamma 5; 0 is
// libvlc's enable switch, which setAdjustEnabled() sets.
void MediaPlayer::setAdjustValue(AdjustOption option, float value) {
    if (m_player)
        libvlc_video_set_adjust_float(m_player, static_cast<unsigned>(option), value);
}

float MediaPlayer::adjustValue(AdjustOption option) const {
    return m_player ? libvlc_video_get_adjust_float(m_player, static_cast<unsigned>(option)) : 0.0f;
}

} // namespace platform::vlc
