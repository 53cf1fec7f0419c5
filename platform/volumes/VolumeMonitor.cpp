#include "platform/volumes/VolumeMonitor.h"

#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

QSet<QString> pathsOf(const QList<Volume>& volumes) {
    QSet<QString> paths;
    for (const Volume& volume : volumes)
        paths.insert(volume.path);
    return paths;
}

} // namespace

VolumeMonitor::VolumeMonitor(VolumeRoots roots, QString tablePath, QObject* parent)
    : QObject(parent), m_roots(std::move(roots)), m_tablePath(std::move(tablePath)) {
    m_volumes = Volumes::browsableVolumes(MountTable::readCurrent(m_tablePath), m_roots);
    m_fd = ::open(m_tablePath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // Only the priority event: the file is always readable, so a read notifier would
    // fire for ever.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
    // The kernel clears the mark as it reports it: each change is heard once.
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &VolumeMonitor::refresh);
}

VolumeMonitor::~VolumeMonitor() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void VolumeMonitor::refresh() {
    QList<Volume> now = Volumes::browsableVolumes(MountTable::readCurrent(m_tablePath), m_roots);
    const QSet<QString> before = pathsOf(m_volumes);
    const QSet<QString> after = pathsOf(now);
    const QList<Volume> previous = std::exchange(m_volumes, std::move(now));
    for (const Volume& volume : previous)
        if (!after.contains(volume.path))
            Q_EMIT volumeUnmounted(volume);
    for (const Volume& volume : m_volumes)
        if (!before.contains(volume.path))
            Q_EMIT volumeMounted(volume);
}

} // namespace platform
