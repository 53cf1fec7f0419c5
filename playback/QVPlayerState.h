#pragma once
// The player states that engines report and the play-button types the window shows.

#include <QtGlobal>

using QVPlayerState = qint64;
inline constexpr QVPlayerState QVPlayerStateNone = 0;
inline constexpr QVPlayerState QVPlayerStateOpening = 1;
inline constexpr QVPlayerState QVPlayerStateReadyToPlay = 2;
inline constexpr QVPlayerState QVPlayerStatePlaying = 3;
inline constexpr QVPlayerState QVPlayerStatePaused = 4;
inline constexpr QVPlayerState QVPlayerStateStopped = 5;

using QVPlayButtonType = qint64;
inline constexpr QVPlayButtonType QVPlayButtonTypeLoading = 0;
inline constexpr QVPlayButtonType QVPlayButtonTypePlay = 1;
inline constexpr QVPlayButtonType QVPlayButtonTypePause = 2;
