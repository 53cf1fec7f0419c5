#pragma once
// A film for the tests of data that runs out before the film's length.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace qvtest {

// A 60 s film without sound at about 90 KB a second (noise keeps the encoder at its rate),
// its index first: a copy cut after 200 KB holds two seconds and still tells 60.
inline QString makeSixtySecondFilm(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:duration=60"),
                  QStringLiteral("-vf"), QStringLiteral("noise=alls=80:allf=t"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-b:v"),
                  QStringLiteral("800k"), QStringLiteral("-maxrate"), QStringLiteral("800k"), QStringLiteral("-bufsize"),
                  QStringLiteral("200k"), QStringLiteral("-g"), QStringLiteral("10"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-an"),
                  path});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    return path;
}

} // namespace qvtest
