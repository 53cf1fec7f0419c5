#pragma once
// One XDG desktop entry file: the keys of its [Desktop Entry] group and its Exec line
// split into arguments as the desktop does (quoting, escapes, field codes).
// A plain value; any thread.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

struct DesktopEntry {
    QString path;
    QMap<QString, QString> values; // the [Desktop Entry] group, keys as written

    // Nothing when the file cannot be read or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> read(const QString& path);

    QString value(const QString& key) const { return values.value(key); }
    // "Hidden=true": the entry is deleted for the desktop (a user file masking a system one).
    bool isHidden() const;
    // The Exec arguments without field codes; nothing when Exec is missing or badly quoted.
    std::optional<QStringList> execArguments() const;
};

// The Exec value of a string-level escaped desktop file line, split into arguments.
std::optional<QStringList> splitExecLine(const QString& exec);
// One argument quoted so that splitExecLine gives it back whole.
QString quoteExecArgument(const QString& argument);

} // namespace platform
