#pragma once
// Follows mounts and unmounts of browsable volumes. The kernel marks /proc/self/mountinfo
// with POLLPRI when the table changes; the monitor then reads it again and reports the
// volumes that came and went, by mount point, in the table's order.
// Main thread only: reports come on the thread that made the monitor.

#include "platform/volumes/Volumes.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class VolumeMonitor : public QObject {
    Q_OBJECT
public:
    explicit VolumeMonitor(VolumeRoots roots = VolumeRoots::current(),
                           QString tablePath = QStringLiteral("/proc/self/mountinfo"), QObject* parent = nullptr);
    ~VolumeMonitor() override;

    // The browsable volumes as the monitor last read them.
    const QList<Volume>& volumes() const { return m_volumes; }
    // Reads the table again and reports what changed (the kernel's mark calls it).
    void refresh();

Q_SIGNALS:
    void volumeMounted(const platform::Volume& volume);
    void volumeUnmounted(const platform::Volume& volume);

private:
    VolumeRoots m_roots;
    QString m_tablePath;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<Volume> m_volumes;
};

} // namespace platform
