#pragma once
// The list of player devices that a player window shows in its devices popover: one row per
// device with its picture (a drawn placeholder when it has none) and its name. Choosing a row
// tells the delegate (the window). The list and its rows are built when the view loads, on
// first show or loadViewIfNeeded(); devices set before that are only stored.
// Main thread only.

#include "playback/QVDevice.h"

#include <QList>
#include <QWidget>

#include <concepts>
#include <memory>

class QListWidget;
class QVDevicesViewController;

class QVDevicesViewControllerDelegate {
public:
    virtual ~QVDevicesViewControllerDelegate() = default;
    virtual void devicesViewControllerDidSelectDevice(QVDevicesViewController& controller,
                                                      const std::shared_ptr<QVDevice>& device) = 0;
};

class QVDevicesViewController : public QWidget {
public:
    using DeviceList = QList<std::shared_ptr<QVDevice>>;

    // A row of 34 plus 3 of spacing per device.
    static constexpr int RowHeight = 34;
    static constexpr int RowSpacing = 3;
    static constexpr int Width = 220;
    static constexpr int ImageSide = 28;

    explicit QVDevicesViewController(QWidget* parent = nullptr);

    void setDelegate(QVDevicesViewControllerDelegate* delegate) { m_delegate = delegate; }
    QVDevicesViewControllerDelegate* delegate() const { return m_delegate; }

    const DeviceList& devices() const { return m_devices; }
    // Stores the devices; once the view is loaded, resizes it and rebuilds the rows.
    void setDevices(const DeviceList& devices);
    template <typename T>
        requires std::derived_from<T, QVDevice>
    void setDevices(const QList<std::shared_ptr<T>>& devices) {
        setDevices(DeviceList(devices.cbegin(), devices.cend()));
    }

    bool isViewLoaded() const { return m_table != nullptr; }
    void loadViewIfNeeded();
    // The list; null until the view is loaded.
    QListWidget* tableView() const { return m_table; }
    // Height 37 per device, keeping the origin and width.
    void sizeToFit();

    // What row `row` shows (for tests): its text and whether its picture is the placeholder.
    QString rowText(int row) const;
    bool rowShowsPlaceholder(int row) const;
    // The drawn picture of a device without one.
    static QImage placeholderImage(int side);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void viewDidLoad();
    void reloadData();
    void tableViewSelectionDidChange();

    QListWidget* m_table = nullptr;
    DeviceList m_devices;
    QVDevicesViewControllerDelegate* m_delegate = nullptr;
};
