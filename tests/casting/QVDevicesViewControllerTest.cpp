// The devices list of the player window's popover, on the offscreen platform.

#include "casting/QVDevicesViewController.h"

#include <QListWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The name and picture are set at construction and may be null, which lets a test decide what a
// row has to work with.
class NamedDevice : public QVDevice {
public:
    NamedDevice(QString name, QImage image) : m_name(std::move(name)), m_image(std::move(image)) {}
    QString name() const override { return m_name; }
    QImage image() const override { return m_image; }

private:
    QString m_name;
    QImage m_image;
};

// Keeps the devices in the order of the calls. Sharing the pointers lets a test compare by
// identity, not just by name.
struct RecordingDelegate : QVDevicesViewControllerDelegate {
    QList<std::shared_ptr<QVDevice>> chosen;
    void devicesViewControllerDidSelectDevice(QVDevicesViewController&, const std::shared_ptr<QVDevice>& device) override {
        chosen.append(device);
    }
};

QImage redSquare() {
    QImage image(64, 64, QImage::Format_RGB32);
    // A QImage made from a size starts with uninitialised pixels, so the fill is what makes the
    // picture defined.
    image.fill(Qt::red);
    return image;
}

// Numbers start at 0, so devices(3) ends with "Renderer 2". Each call makes new objects, so a test
// that compares pointers must keep the list it passed in.
QVDevicesViewController::DeviceList devices(int count) {
    QVDevicesViewController::DeviceList list;
    for (int i = 0; i < count; ++i)
        list.append(std::make_shared<NamedDevice>(u"Renderer %1"_s.arg(i), redSquare()));
    return list;
}

TEST(DevicesViewController, Is37HighPerDeviceKeepingOriginAndWidth) {
    // The view starts 500 high and is resized to 37 per device: three devices give 3 * 37 = 111,
    // and an empty list gives 0.
    for (const auto& [count, height] : {std::pair{0, 0}, {1, 37}, {3, 111}}) {
        QVDevicesViewController controller;
        controller.setGeometry(12, 34, 250, 500);
        controller.loadViewIfNeeded();
        controller.setDevices(devices(count));
        EXPECT_EQ(controller.geometry(), QRect(12, 34, 250, height)) << count;
        EXPECT_EQ(controller.tableView()->count(), count);
        EXPECT_EQ(controller.tableView()->geometry(), controller.rect());
    }
}

TEST(DevicesViewController, DevicesSetBeforeTheViewLoadsAreOnlyStored) {
    QVDevicesViewController controller;
    // The height before any list is set. Comparing with it shows that three devices do not already
    // claim their 111.
    const int before = controller.height();
    controller.setDevices(devices(3));
    EXPECT_FALSE(controller.isViewLoaded());
    EXPECT_EQ(controller.tableView(), nullptr);
    EXPECT_EQ(controller.height(), before);
    EXPECT_EQ(controller.devices().size(), 3);

    // Showing it loads the view, which takes its height and rows then.
    controller.show();
    ASSERT_TRUE(controller.isViewLoaded());
    EXPECT_EQ(controller.height(), 111);
    EXPECT_EQ(controller.tableView()->count(), 3);
    EXPECT_EQ(controller.rowText(2), u"Renderer 2"_s);
}

TEST(DevicesViewController, ChoosingARowTellsTheDelegateAndClearingTellsNothing) {
    QVDevicesViewController controller;
    RecordingDelegate delegate;
    // The delegate is set before the list and the view, so a call caused by filling the rows would
    // be counted as well. One entry after the first choice rules that out.
    controller.setDelegate(&delegate);
    const auto list = devices(3);
    controller.setDevices(list);
    controller.loadViewIfNeeded();

    controller.tableView()->setCurrentRow(1);
    ASSERT_EQ(delegate.chosen.size(), 1);
    EXPECT_EQ(delegate.chosen[0], list[1]);
    controller.tableView()->clearSelection();
    // Row -1 means no current row. Neither this nor clearing the selection may add an entry, so
    // the count stays at 1.
    controller.tableView()->setCurrentRow(-1);
    EXPECT_EQ(delegate.chosen.size(), 1);
    controller.tableView()->setCurrentRow(2);
    ASSERT_EQ(delegate.chosen.size(), 2);
    EXPECT_EQ(delegate.chosen[1], list[2]);

    // A new list replaces the rows without telling the delegate.
    controller.setDevices(devices(1));
    EXPECT_EQ(delegate.chosen.size(), 2);
    EXPECT_EQ(controller.tableView()->count(), 1);
}

TEST(DevicesViewController, RowsShowTheNameOrNothingAndThePictureOrAPlaceholder) {
    QVDevicesViewController controller;
    // Three kinds of row: name and picture, both null, and a null device pointer. The null device
    // still takes a row, which keeps row numbers equal to list positions.
    controller.setDevices({std::make_shared<NamedDevice>(u"Living room"_s, redSquare()),
                           std::make_shared<NamedDevice>(QString(), QImage()), nullptr});
    controller.loadViewIfNeeded();
    ASSERT_EQ(controller.tableView()->count(), 3);
    EXPECT_EQ(controller.rowText(0), u"Living room"_s);
    EXPECT_FALSE(controller.rowShowsPlaceholder(0));
    EXPECT_EQ(controller.rowText(1), QString());
    EXPECT_TRUE(controller.rowShowsPlaceholder(1));
    EXPECT_EQ(controller.rowText(2), QString());
    EXPECT_TRUE(controller.rowShowsPlaceholder(2));
    const QImage placeholder = QVDevicesViewController::placeholderImage(28);
    // Counts the pixels that are not fully transparent. A 28 by 28 square has 784 pixels, so the
    // two bounds accept 41 to 391 of them.
    int drawn = 0;
    for (int y = 0; y < placeholder.height(); ++y)
        for (int x = 0; x < placeholder.width(); ++x)
            drawn += placeholder.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(drawn, 40) << "the placeholder draws a glyph";
    EXPECT_LT(drawn, 28 * 28 / 2) << "and leaves most of the square clear";
}

} // namespace
