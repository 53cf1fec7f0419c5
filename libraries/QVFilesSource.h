#pragma once
// Class operations over any files source: which files every source ignores
// (samples and release-group fillers). Safe on any thread.

#include <QString>

class QVFilesSource {
public:
    QVFilesSource() = delete;

    // shouldIgnoreFileWithBaseName() of the path's last component.
    [[nodiscard]] static bool shouldIgnoreFileWithPath(const QString& path);
    // Yes for "sample", "ETRG" and "(sample)" (with case) and for names that begin,
    // lower-cased, with "sample-" and are longer than it; the extension is left out.
    [[nodiscard]] static bool shouldIgnoreFileWithBaseName(const QString& name);
};
