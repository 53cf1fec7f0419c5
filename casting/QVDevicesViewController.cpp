#include "casting/QVDevicesViewController.h"

#include "playback/QVPlayerDevice.h"

#include <QListWidget>
#include <QPixmap>

QVDevicesViewController::QVDevicesViewController(QWidget* parent) : QWidget(parent) {
    m_table = new QListWidget(this);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_table, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = m_table->selectedItems();
        const int row = selected.isEmpty() ? -1 : m_table->row(selected.first());
        if (row >= 0 && row < m_devices.size() && m_delegate)
            m_delegate->devicesViewControllerDidSelectDevice(*this, m_devices[row]);
    });
}

void QVDevicesViewController::setDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices) {
    m_devices = devices;
    const QSignalBlocker quiet(m_table);
    m_table->clear();
    for (const auto& device : devices) {
        auto* row = new QListWidgetItem(QIcon(QPixmap::fromImage(device->image())), device->name(), m_table);
        row->setSizeHint(QSize(200, RowHeight));
    }
    resize(220, RowHeight * int(devices.size()));
    m_table->setGeometry(rect());
}
