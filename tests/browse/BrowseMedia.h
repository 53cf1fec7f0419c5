#pragma once
// Video clips made by ffmpeg once per test process: 10 s at 320×180 with a keyframe
// every second, red for the first 2 s and green after, so that a frame taken at 30%
// of the duration is green.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/support/TestHelpers.h"

namespace qvtest {

// The clip's path ("CLIP.MP4", "clip.mkv", ...), made on first use; empty when ffmpeg failed.
inline QString redGreenClip(const QString& name, const QString& size = QStringLiteral("320x180")) {
    const QString path = QDir(testRoot()).filePath(name);
    if (QFile::exists(path))
        return path;
    const QString red = QStringLiteral("color=red:size=%1:rate=10:duration=2").arg(size);
    const QString green = QStringLiteral("color=green:size=%1:rate=10:duration=8").arg(size);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), red, QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), green, QStringLiteral("-filter_complex"),
                  QStringLiteral("[0:v][1:v]concat=n=2:v=1:a=0"), QStringLiteral("-g"), QStringLiteral("10"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-f"),
                  name.toLower().endsWith(QStringLiteral(".mkv")) ? QStringLiteral("matroska") : QStringLiteral("mp4"),
                  path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

} // namespace qvtest
