#pragma once
// The list of remote devices in a popover: a row per device (name and picture); the
// one chosen is told to the delegate. Main thread only.

#include <QWidget>

#include <memory>

class QListWidget;
class QVDevicesViewController;
class QVPlayerDevice;

class QVDevicesViewControllerDelegate {
public:
    virtual ~QVDevicesViewControllerDelegate() = default;
    virtual void devicesViewControllerDidSelectDevice(QVDevicesViewController& controller,
                                                      const std::shared_ptr<QVPlayerDevice>& device) = 0;
};

class QVDevicesViewController : public QWidget {
public:
    static constexpr int RowHeight = 27;

    explicit QVDevicesViewController(QWidget* parent = nullptr);

    void setDelegate(QVDevicesViewControllerDelegate* delegate) { m_delegate = delegate; }
    const QList<std::shared_ptr<QVPlayerDevice>>& devices() const { return m_devices; }
    void setDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices);
    QListWidget* tableView() const { return m_table; }

private:
    QListWidget* m_table = nullptr;
    QList<std::shared_ptr<QVPlayerDevice>> m_devices;
    QVDevicesViewControllerDelegate* m_delegate = nullptr;
};
