#pragma once
// One track of a piece of media as the player lists it: an engine's audio, video or
// text track, or a subtitles file (which adopts this protocol too, so that both can
// be listed together). Implementations say which thread may read them.

#include <QString>

// Values of QVTrackProtocol::trackType().
inline constexpr qint64 QVTrackTypeOther = 0;
inline constexpr qint64 QVTrackTypeVideo = 1;
inline constexpr qint64 QVTrackTypeAudio = 2;
inline constexpr qint64 QVTrackTypeText = 3;

class QVTrackProtocol {
public:
    virtual ~QVTrackProtocol() = default;

    // The track's identifier inside the media, as decimal text of the engine's number.
    virtual QString trackId() const = 0;
    virtual QString trackTitle() const = 0;
    // Four-character code in lower case where known ("h264", "mp4a"); else empty.
    virtual QString trackCodec() const = 0;
    virtual QString trackLanguage() const = 0;
    virtual qint64 trackType() const = 0;
};
