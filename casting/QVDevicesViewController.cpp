/*
 * Shows the player devices as a list exactly as tall as its rows and passes the chosen one to the
 * delegate. The first show, or an explicit load, creates the table; from then on a new device list
 * resizes the widget and rebuilds the rows. Row numbers double as indexes into the stored devices,
 * which is how a selection is turned back into a device. The table follows the widget's size at
 * each resize.
 */
#include "casting/QVDevicesViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

namespace {

const QString CellIdentifier = QStringLiteral("device");

// A row: the picture, then the name, on RowHeight of the row's height; the rest is spacing.
class QVDeviceCellView : public QWidget {
public:
    explicit QVDeviceCellView(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(CellIdentifier);
        auto* layout = new QHBoxLayout(this);
        // The spacing is the bottom margin: of a row 37 high, 34 are left for the content, and the
        // 28-pixel picture is centred in them with 3 above and below.
        layout->setContentsMargins(8, 0, 8, QVDevicesViewController::RowSpacing);
        layout->setSpacing(8);
        imageView = new QLabel(this);
        imageView->setFixedSize(QVDevicesViewController::ImageSide, QVDevicesViewController::ImageSide);
        imageView->setAlignment(Qt::AlignCenter);
        textField = new QLabel(this);
        // Device names are shown literally, even when they contain something that looks like
        // markup.
        textField->setTextFormat(Qt::PlainText);
        layout->addWidget(imageView);
        layout->addWidget(textField, 1);
        // The cell lies on top of its list item; letting the mouse through makes a click reach the
        // list and select the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setImage(const QImage& image) {
        showsPlaceholder = image.isNull();
        const int side = QVDevicesViewController::ImageSide;
        // Scaling keeps the proportions, so a 100 by 50 picture becomes 28 by 14 and the label
        // centres it.
        const QImage shown = showsPlaceholder ? QVDevicesViewController::placeholderImage(side)
                                              : image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        imageView->setPixmap(QPixmap::fromImage(shown));
    }

    QLabel* imageView = nullptr;
    QLabel* textField = nullptr;
    // Remembered here because the label's pixmap does not tell a drawn placeholder from a device's
    // own picture.
    bool showsPlaceholder = true;
};

} // namespace

QVDevicesViewController::QVDevicesViewController(QWidget* parent) : QWidget(parent) { resize(Width, 0); }

void QVDevicesViewController::setDevices(const DeviceList& devices) {
    m_devices = devices;
    if (!isViewLoaded())
        return;
    sizeToFit();
    reloadData();
}

void QVDevicesViewController::loadViewIfNeeded() {
    if (isViewLoaded())
        return;
    m_table = new QListWidget(this);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // No scroll bars are needed, since sizeToFit makes the widget as high as all its rows
    // together.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setGeometry(rect());
    // A child added to a widget that is already visible stays hidden until it is shown explicitly,
    // and loading normally happens during the show event.
    m_table->show();
    viewDidLoad();
}

void QVDevicesViewController::viewDidLoad() {
    QObject::connect(m_table, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    sizeToFit();
    reloadData();
}

void QVDevicesViewController::sizeToFit() {
    // Three devices give 3 * 37 = 111; an empty list gives height 0.
    setGeometry(QRect(geometry().topLeft(), QSize(width(), (RowHeight + RowSpacing) * int(m_devices.size()))));
    // Set directly as well as in resizeEvent, because Qt puts off the resize event of a hidden
    // widget until it is shown.
    if (m_table)
        m_table->setGeometry(rect());
}

void QVDevicesViewController::showEvent(QShowEvent* event) {
    loadViewIfNeeded();
    QWidget::showEvent(event);
}

void QVDevicesViewController::resizeEvent(QResizeEvent* event) {
    if (m_table)
        m_table->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void QVDevicesViewController::reloadData() {
    // Clearing the list can change its selection; blocking the table's signals until this method
    // returns keeps a rebuild from being taken for a choice.
    const QSignalBlocker quiet(m_table);
    m_table->clear();
    for (const auto& device : m_devices) {
        auto* item = new QListWidgetItem(m_table);
        item->setSizeHint(QSize(width(), RowHeight + RowSpacing));
        auto* cell = new QVDeviceCellView;
        // A null device still gets a row, with no name and the placeholder, so that row numbers
        // keep matching m_devices.
        cell->textField->setText(device ? device->name() : QString());
        cell->setImage(device ? device->image() : QImage());
        m_table->setItemWidget(item, cell);
    }
}

void QVDevicesViewController::tableViewSelectionDidChange() {
    const auto selected = m_table->selectedItems();
    const int row = selected.isEmpty() ? -1 : m_table->row(selected.first());
    // An emptied selection arrives here as row -1 and is not passed on.
    if (row < 0 || row >= m_devices.size())
        return;
    if (m_delegate)
        m_delegate->devicesViewControllerDidSelectDevice(*this, m_devices[row]);
}

QString QVDevicesViewController::rowText(int row) const {
    // A row outside the list has no item and hence no cell, which gives an empty text, as does a
    // view not yet loaded. The cell class has no Q_OBJECT, so dynamic_cast is used rather than
    // qobject_cast.
    const auto* cell = m_table ? dynamic_cast<QVDeviceCellView*>(m_table->itemWidget(m_table->item(row))) : nullptr;
    return cell ? cell->textField->text() : QString();
}

bool QVDevicesViewController::rowShowsPlaceholder(int row) const {
    const auto* cell = m_table ? dynamic_cast<QVDeviceCellView*>(m_table->itemWidget(m_table->item(row))) : nullptr;
    return cell && cell->showsPlaceholder;
}

// A screen with a stand: a device that has not told us its own picture.
QImage QVDevicesViewController::placeholderImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing uses a 100 by 100 grid: at side 28 one unit is 0.28 pixels, so the pen of 7
    // comes out about 2 pixels wide.
    painter.scale(side / 100.0, side / 100.0);
    painter.setPen(QPen(QColor(200, 200, 200), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(10, 16, 80, 54), 6, 6);
    // The stand starts at 70, the lower edge of the screen (16 + 54).
    painter.drawLine(QPointF(50, 70), QPointF(50, 82));
    painter.drawLine(QPointF(32, 84), QPointF(68, 84));
    return image;
}
