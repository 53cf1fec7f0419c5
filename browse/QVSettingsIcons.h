#pragma once
// The preferences toolbar's images: the theme's "preferences-system" and "folder" when
// the desktop has them (drawn stand-ins otherwise), our drawn "tv-shows" and
// "subtitles-app-toolbar", and the shared "magnet-toolbar". Main thread (QIcon).

#include <QIcon>

namespace QVSettingsIcons {

// By pane index 0 to 4; an empty icon for any other index.
[[nodiscard]] QIcon iconForPane(int index);

} // namespace QVSettingsIcons
