// What the player window shows over its picture and hangs from its controls: the
// corner text, the up-next box, the popovers and the chooser.

#include "player/QVPlayerWindow.h"

#include "player/QVItemChooserWindowController.h"
#include "player/QVVideoAdjustmentsViewController.h"
#include "widgets/QVClickableView.h"
#include "widgets/QVPopover.h"

#include "browse/QVItemView.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"
#include "playback/QVPlayerDevice.h"
#include "playback/QVSleepManager.h"
#include "subtitles/QVSubtitles.h"

#include <QBitmap>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// The gap from the top and from the right edge for both the corner text and the box: in a window
// 1280 wide, the box of 160 stands at x = 1280 - 160 - 20 = 1100.
constexpr int CornerMargin = 20;
constexpr int NextItemBoxSize = 160;

// White bold text with a black outline, opaque and masked to its glyphs so that it
// shows over a natively drawn picture.
class QVCornerTextLabel : public QLabel {
public:
    explicit QVCornerTextLabel(QWidget* parent) : QLabel(parent) {
        setAttribute(Qt::WA_NativeWindow);
        // Clicks on the text go through to what lies beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setTextFormat(Qt::PlainText);
        QFont bold = font();
        bold.setBold(true);
        // Set in pixels because paintEvent works out its stroke from pixelSize(), which is -1 for
        // a font sized in points.
        bold.setPixelSize(13);
        setFont(bold);
    }
    // Room for the text plus 4 pixels at each side and 3 above and below, matching the offset in
    // textPath: a text of 100 by 16 gives 108 by 22.
    QSize sizeHint() const override { return fontMetrics().size(0, text()) + QSize(8, 6); }

protected:
    QPainterPath textPath() const {
        QPainterPath path;
        // addText takes the baseline and not the top, hence the ascent. Painting and mask both use
        // this path, so they cannot drift apart.
        path.addText(QPointF(4, 3 + fontMetrics().ascent()), font(), text());
        return path;
    }
    void resizeEvent(QResizeEvent*) override { updateMask(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), Qt::black);
        // A stroke of 2 % of the font size each way, under the filled glyphs.
        painter.strokePath(textPath(), QPen(Qt::black, std::max(2.0, font().pixelSize() * 0.04)));
        // Drawn last so that white covers the inner half of the stroke. At 13 pixels the stroke is
        // max(2.0, 0.52) = 2 wide, which leaves 1 pixel of black outside the glyphs.
        painter.fillPath(textPath(), Qt::white);
    }

public:
    void updateMask() {
        QPainterPathStroker stroker;
        // A width of 4 reaches 2 pixels beyond the glyphs, enough for the painted outline. The
        // stroke alone would leave holes inside thick letters, so the glyphs are united with it.
        stroker.setWidth(4);
        const QPainterPath outline = stroker.createStroke(textPath()).united(textPath());
        QBitmap bitmap(size());
        bitmap.fill(Qt::color0);
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(outline, Qt::color1);
        // The painter must let go of the bitmap before it is used as the mask.
        painter.end();
        setMask(bitmap);
    }
};

} // namespace

void QVPlayerWindow::setCornerText(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        if (m_cornerTextField) {
            QLabel* old = m_cornerTextField;
            // The field is cleared at once while the label itself lives until the event loop gets
            // to it, so a text set in between builds a new label and does not revive the dying
            // one.
            m_cornerTextField = nullptr;
            old->hide();
            old->deleteLater();
        }
        return;
    }
    if (auto* label = static_cast<QVCornerTextLabel*>(m_cornerTextField.data())) {
        // The right edge stays where it was.
        const int right = label->geometry().right();
        label->setText(*text);
        label->resize(label->sizeHint());
        // right() is x + width - 1, hence the + 1: a label at 100 and 50 wide ends at 149, and one
        // of 30 moves to 149 - 30 + 1 = 120 and ends there too.
        label->move(right - label->width() + 1, label->y());
        // A new text of the same size causes no resize event, so the mask is made again here;
        // otherwise the old glyphs would cut out the new ones.
        label->updateMask();
        return;
    }
    auto* label = new QVCornerTextLabel(this);
    label->setText(*text);
    label->resize(label->sizeHint());
    label->move(width() - label->width() - CornerMargin, CornerMargin);
    m_topViews.append(label);
    updateTopViewsPosition();
    label->show();
    label->raise();
    m_cornerTextField = label;
}

// Runs once, for the first item. The box is then kept and only hidden between items, so its
// children and connections stay valid.
void QVPlayerWindow::buildNextItemBox() {
    auto* box = new QVClickableView(this);
    box->setAttribute(Qt::WA_NativeWindow);
    box->setGeometry(width() - NextItemBoxSize - CornerMargin, CornerMargin, NextItemBoxSize, NextItemBoxSize);
    box->setAttribute(Qt::WA_StyledBackground); // the style sheet paints its ground and border
    // All of the box's colours in its style sheet: a style sheet gives the box's children
    // the application's palette, so white text set in the box's own palette reached none
    // of them (the label and the item's title drew near-black on the dark ground).
    // (By name: neither class has its own meta-object for a type selector to match.)
    box->setObjectName(QStringLiteral("upNextBox"));
    box->setStyleSheet(QStringLiteral("#upNextBox { background-color: rgb(20,20,20); "
                                      "border: 1px solid rgba(128,128,128,180); }"
                                      "#upNextBox QLabel, #upNextItem { color: white; }"));
    box->setAction([this](QVClickableView*) { nextItemClicked(); });

    auto* title = new QLabel(tr("Up Next:"), box);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 5, NextItemBoxSize, 15);
    m_nextItemView = new QVItemView(box);
    m_nextItemView->setObjectName(QStringLiteral("upNextItem"));
    m_nextItemView->setGeometry(0, 15, NextItemBoxSize, NextItemBoxSize - 10);
    m_nextItemView->setDisableCountLabel(true);
    m_nextItemView->setDisablePositionLabel(true);
    m_nextItemView->setDisableListTitles(true);
    box->setActionSubview(m_nextItemView->imageView());
    m_hideNextItemButton = new QPushButton(tr("Hide"), box);
    // The button needs its final size first, since its width and height place it below.
    m_hideNextItemButton->adjustSize();
    // Centred, with halves rounded up: a button 75 wide goes to 80 - 37.5 = 42.5, so 43.
    m_hideNextItemButton->move(int(std::round(NextItemBoxSize / 2.0 - m_hideNextItemButton->width() / 2.0)),
                               NextItemBoxSize - m_hideNextItemButton->height());
    QObject::connect(m_hideNextItemButton, &QPushButton::clicked, this, [this] { hideNextItemClicked(); });
    m_nextItemContainerView = box;
    m_topViews.append(box);
}

void QVPlayerWindow::setNextItemInQueue(const std::shared_ptr<QVItem>& item) {
    if (!item) {
        // Nothing is showing, and the box may not even have been built, so this return also guards
        // the lines below.
        if (!m_nextItem)
            return;
        // Slides out beyond the right edge.
        m_nextItemContainerView->move(width(), m_nextItemContainerView->y());
        m_nextItemContainerView->hide();
        m_nextItem = nullptr;
        return;
    }
    if (!m_nextItemContainerView)
        buildNextItemBox();
    auto* box = m_nextItemContainerView;
    const int targetX = width() - NextItemBoxSize - CornerMargin;
    // The box is already in view: only its content changes, without sliding in again.
    if (m_nextItem) {
        m_nextItemView->setItem(item);
        m_nextItem = item;
        return;
    }
    m_nextItemView->setItem(item);
    box->move(width(), box->y());
    updateTopViewsPosition();
    box->show();
    box->raise();
    m_nextItem = item;
    // Slides in on a later turn of the event loop than the placement off to the right.
    QTimer::singleShot(0, box, [this, box, targetX] {
        // The item may have been taken back before this runs, and then the box has to stay out of
        // sight. With the box as the timer's context, nothing runs if the box itself is gone.
        if (m_nextItem)
            box->move(targetX, box->y());
    });
}

void QVPlayerWindow::nextItemClicked() {
    // A copy keeps the item alive through the call, even if the delegate answers by clearing the
    // queue and with it m_nextItem.
    const auto item = m_nextItem;
    tellDelegate([item](QVPlayerDelegate& d, const auto& p) { d.playerDidSelectItem(p, item); });
}

void QVPlayerWindow::hideNextItemClicked() {
    // Hiding is reported as the choice of no item. The box stays until setNextItemInQueue is
    // called with null.
    tellDelegate([](QVPlayerDelegate& d, const auto& p) { d.playerDidSelectItem(p, nullptr); });
}

void QVPlayerWindow::showPopover(QWidget* content, const QRect& rect, QWidget* view) {
    // One popover at a time: the one before is closed first.
    closePopover();
    auto* popover = new QVPopover(this);
    popover->setContentViewController(content);
    QPointer<QVPopover> guard(popover);
    // Closing is always allowed. A track list only has its selection cleared on the way; other
    // contents fail the cast and are left alone.
    popover->setShouldClose([guard] {
        if (guard)
            if (auto* tracks = dynamic_cast<QVTracksViewController*>(guard->contentViewController()))
                tracks->tableView()->clearSelection();
        return true;
    });
    QObject::connect(popover, &QVPopover::didClose, this, [this, guard] {
        // A popover that closes late must not wipe the pointer to a newer one, so the field is
        // cleared only if it still holds this popover.
        if (m_popover == guard)
            m_popover = nullptr;
    });
    m_popover = popover;
    popover->showRelativeToRect(rect, view, QVPopover::MinYEdge);
}

void QVPlayerWindow::closePopover() {
    if (QVPopover* popover = m_popover) {
        // Cleared before close(), so code that runs during the closing and calls back here finds
        // no popover to close twice.
        m_popover = nullptr;
        popover->close();
    }
}

void QVPlayerWindow::showTrackSelection(const QList<std::shared_ptr<QVTrackProtocol>>& tracks, qint64 selected,
                                        QWidget* sender) {
    if (tracks.isEmpty())
        return;
    auto* controller = new QVTracksViewController;
    controller->setTracksDelegate(this);
    controller->setTracks(tracks);
    // The index refers to the list given just before, so the callers must keep the media's own
    // track order when they fill it.
    controller->setSelectedTrackIndex(selected);
    showPopover(controller, sender->rect(), sender);
}

void QVPlayerWindow::audioTrackClicked() {
    if (!m_media)
        return;
    QList<std::shared_ptr<QVTrackProtocol>> tracks;
    // Media without a track list counts as having an empty one, for which showTrackSelection opens
    // nothing.
    for (const auto& track : m_media->audioTracks().value_or(QVMedia::TrackList()))
        tracks.append(track);
    showTrackSelection(tracks, m_media->activeAudioIndex(), m_controlsView->audioTrackButton);
}

void QVPlayerWindow::subtitlesClicked() {
    if (!m_media)
        return;
    QList<std::shared_ptr<QVTrackProtocol>> tracks;
    for (const auto& subtitles : m_media->subtitles())
        tracks.append(subtitles);
    showTrackSelection(tracks, m_media->activeSubtitlesIndex(), m_controlsView->subtitlesButton);
}

void QVPlayerWindow::tracksViewControllerDidSelectTrack(QVTracksViewController&,
                                                        const std::shared_ptr<QVTrackProtocol>& track) {
    // The popover closes whatever the delegate makes of the choice. The active track is read from
    // the media again when the list next opens.
    closePopover();
    tellDelegate([track](QVPlayerDelegate& d, const auto& p) { d.playerDidSelectTrack(p, track); });
}

void QVPlayerWindow::devicesClicked() {
    if (m_devices.isEmpty())
        return;
    auto* controller = new QVDevicesViewController;
    controller->setDelegate(this);
    controller->setDevices(m_devices);
    controller->loadViewIfNeeded();
    showPopover(controller, m_controlsView->devicesButton->rect(), m_controlsView->devicesButton);
}

// An open devices list follows the available devices: one that left can no longer be chosen.
void QVPlayerWindow::updateDevicesPopover() {
    // Null when no popover is open or when it holds something other than devices, so track and
    // sleep popovers are not disturbed.
    auto* controller = m_popover ? dynamic_cast<QVDevicesViewController*>(m_popover->contentViewController()) : nullptr;
    if (!controller)
        return;
    if (m_devices.isEmpty())
        closePopover();
    else
        controller->setDevices(m_devices);
}

void QVPlayerWindow::devicesViewControllerDidSelectDevice(QVDevicesViewController&,
                                                          const std::shared_ptr<QVDevice>& device) {
    closePopover();
    tellDelegate([device](QVPlayerDelegate& d, const auto& p) { d.playerDidSelectDevice(p, device); });
}

void QVPlayerWindow::sleepClicked() {
    // A manager set on this window takes precedence over the shared one.
    auto* controller = new QVSleepViewController(m_sleepManager ? *m_sleepManager : QVSleepManager::sharedManager());
    controller->setSleepDelegate(this);
    controller->sizeToFit();
    showPopover(controller, m_controlsView->sleepButton->rect(), m_controlsView->sleepButton);
}

void QVPlayerWindow::sleepViewControllerDidScheduleSleepInInterval(QVSleepViewController&, double) {
    // Only the popover is handled here; the interval is not looked at.
    closePopover();
}

void QVPlayerWindow::sleepViewControllerDidCancel(QVSleepViewController&) { closePopover(); }

void QVPlayerWindow::showVideoAdjustments() {
    auto* controller = new QVVideoAdjustmentsViewController;
    controller->setVideoAdjustments(m_videoAdjustments);
    // The popover is anchored to a strip 20 pixels high across the window's top, as it belongs to
    // no button.
    showPopover(controller, QRect(0, 0, width(), 20), this);
}

void QVPlayerWindow::showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) {
    // Rejecting an open chooser emits its finished signal, so its caller gets an empty choice
    // before the new chooser appears.
    if (m_chooser)
        m_chooser->reject();
    auto* chooser = new QVItemChooserWindowController(this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setItems(items);
    m_chooser = chooser;
    // Shared with the handler so that the completion runs at most once, even if finished is
    // emitted again.
    auto called = std::make_shared<bool>(false);
    QObject::connect(chooser, &QDialog::finished, this, [chooser, completion, called](int result) {
        if (*called)
            return;
        *called = true;
        // 1 is QDialog::Accepted; any other result gives an invalid QVariant, which tells the
        // caller that nothing was chosen.
        const QVariant choice = result == 1 ? chooser->selectedItem() : QVariant();
        if (completion)
            completion(choice);
    });
    // open() returns at once with the dialog modal to its window, so the answer comes only through
    // the completion.
    chooser->open();
}
