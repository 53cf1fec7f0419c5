#pragma once
// A remote playback device whose completions succeed, fail or come late as the test
// scripts them, recording every command. Completions run on the main queue; held
// ones run when the test releases them. Main thread only.

#include "playback/QVPlayerDevice.h"

#include <QStringList>

#include <map>

namespace qvtest {

class ScriptedPlayerDevice : public QVPlayerDevice, public std::enable_shared_from_this<ScriptedPlayerDevice> {
public:
    explicit ScriptedPlayerDevice(QString name = QStringLiteral("Renderer")) : m_name(std::move(name)) {}

    // Commands by name ("prepare", "start", "resume", "pause", "seek", "stop", ...).
    QStringList calls;
    QList<double> startTimes;
    // A command named here fails with this error.
    std::map<QString, platform::Error> failures;
    // A command named here waits for release().
    QStringList held;

    void release(const QString& command);
    int count(const QString& command) const { return int(calls.count(command)); }

    QString name() const override { return m_name; }
    QImage image() const override { return {}; }
    void capabilitiesWithCompletion(
        const std::function<void(quint64, const std::optional<platform::Error>&)>& completion) override;
    void prepareToPlayWithMedia(const std::shared_ptr<QVMedia>& media, const ErrorCompletion& completion) override;
    void startPlayingAtPlaybackTime(double seconds, const ErrorCompletion& completion) override;
    void resumeWithCompletion(const ErrorCompletion& completion) override { answer(QStringLiteral("resume"), completion); }
    void pauseWithCompletion(const ErrorCompletion& completion) override { answer(QStringLiteral("pause"), completion); }
    void seekToTime(double, const ErrorCompletion& completion) override { answer(QStringLiteral("seek"), completion); }
    void stopWithCompletion(const ErrorCompletion& completion) override { answer(QStringLiteral("stop"), completion); }
    void volumeWithCompletion(const std::function<void(float, const std::optional<platform::Error>&)>& completion) override;
    void setVolume(float, const ErrorCompletion& completion) override { answer(QStringLiteral("setVolume"), completion); }
    std::weak_ptr<QVPlayerDeviceDelegate> playerDelegate() const override { return m_delegate; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDeviceDelegate>& delegate) override { m_delegate = delegate; }

private:
    void answer(const QString& command, const ErrorCompletion& completion);

    QString m_name;
    std::weak_ptr<QVPlayerDeviceDelegate> m_delegate;
    std::multimap<QString, std::function<void()>> m_held;
};

} // namespace qvtest
