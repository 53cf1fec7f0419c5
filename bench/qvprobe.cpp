// qvprobe FILE|URL: probes a media as the player does before playback and prints one
// JSON object with what the probe found; on failure the error on stderr and exit 1.

#include "playback/QVMedia.h"
#include "playback/QVMediaParser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QUrl urlOfArgument(const QString& argument) {
    if (argument.contains(QStringLiteral("://")))
        return QUrl(argument);
    return QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
}

QJsonObject describe(const QVMedia& media) {
    QJsonArray tracks;
    for (const auto& track : media.tracks())
        tracks.append(QJsonObject{{QStringLiteral("trackId"), track->trackId()},
                                  {QStringLiteral("trackType"), track->trackType()},
                                  {QStringLiteral("trackCodec"), track->trackCodec()},
                                  {QStringLiteral("trackLanguage"), track->trackLanguage()}});
    return QJsonObject{
        {QStringLiteral("containerFormat"), media.containerFormat().value_or(QString())},
        {QStringLiteral("duration"), media.duration()},
        {QStringLiteral("liveBroadcast"), media.isLiveBroadcast()},
        {QStringLiteral("AVFoundationSupported"), media.AVFoundationSupported()},
        {QStringLiteral("videoSize"), QJsonObject{{QStringLiteral("width"), media.videoSize().width()},
                                                  {QStringLiteral("height"), media.videoSize().height()}}},
        {QStringLiteral("tracks"), tracks},
    };
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: qvprobe FILE|URL\n");
        return 2;
    }
    const QUrl url = urlOfArgument(arguments.at(1));
    // The probe takes a missing file for one it could not parse and describes it as empty;
    // a person asking about a path that is not there is told so instead.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        std::fprintf(stderr, "qvprobe: %s: No such file or directory\n", qPrintable(url.toLocalFile()));
        return 1;
    }
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    int status = 0;
    QVMediaParser().parseMedia(media, [&](const std::shared_ptr<QVMedia>& probed,
                                          const std::optional<platform::Error>& error) {
        if (probed) {
            std::printf("%s\n", QJsonDocument(describe(*probed)).toJson(QJsonDocument::Compact).constData());
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(error ? error->localizedDescription() : QStringLiteral("failed")));
            status = 1;
        }
        QCoreApplication::exit(status);
    });
    return QCoreApplication::exec();
}
