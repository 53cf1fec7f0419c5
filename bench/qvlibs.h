#pragma once
// qvlibs: the registry's libraries from the command line, started as the
// application starts them (UPnP off), with the endpoints of the bundle information
// (QV_BUNDLE_INFO). Main thread only.

#include "catalogue/QVItem.h"
#include "platform/foundation/Error.h"

#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qvlibs {

struct Options {
    QString library;   // a class name or a title
    QString section;   // of the root group; its first section when empty
    QList<int> opens;  // items opened one after the other, each a group item
    int pages = 1;
    QSize size{320, 180};
    double seconds = -1; // list: the wait; play: how long to play
    std::optional<int> index;
};

void say(const QString& line);
// Prints "error<TAB>domain<TAB>code<TAB>text" and returns 1.
int fail(const platform::Error& error);

// qvlibs play: the item through the shared players controller with the headless
// player; qvopen's lines and "playing-ms M".
int play(const std::shared_ptr<QVItem>& item, double seconds);

} // namespace qvlibs
