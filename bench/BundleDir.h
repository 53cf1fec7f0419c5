#pragma once
// --bundle-dir DIR, with one meaning for every program that takes it: the folder where
// the companion program ("qvserver") and the bundle information file ("Info.json")
// are looked for, in place of the program's own folder.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace bench {

// Reads --bundle-dir from the raw arguments and points the bundle at DIR/Info.json.
// Call it first: the bundle is read once, on first use. Empty without the option.
inline QString applyBundleDir(int argc, char** argv) {
    QString folder;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--bundle-dir") == 0)
            folder = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (!folder.isEmpty())
        qputenv("QV_BUNDLE_INFO", folder.toLocal8Bit() + "/Info.json");
    return folder;
}

} // namespace bench
