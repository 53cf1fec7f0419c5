/*
 * Shows one active download as a row with icon, name, progress bar, text line and three buttons.
 * The record's state is condensed into m_look, and applyLook carries that look over to opacities,
 * enabled flags, bar and positions, at once or through one animation group. Update notifications
 * for the shown record repeat this on the row's own thread. The pointer position is remembered, so
 * the text line can show a hover text in place of the progress and keep it right when the look
 * changes. Clicks go out through the actions given at construction.
 */
#include "torrents/views/QVActiveDownloadCellView.h"

#include "core/ImageQV.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVElidedLabel.h"
#include "torrents/views/QVFileReveal.h"
#include "widgets/QVImages.h"
#include "widgets/QVNamedImages.h"

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QStyle>
#include <QThread>
#include <QToolButton>

namespace Geometry = QVDownloadsViewsGeometry;
namespace Rules = QVDownloadsViewsRules;

namespace {
// QProgressBar counts in integers, so a progress of 0.5 is shown as step 500 of 1000.
constexpr int BarScale = 1000;
const QColor SeparatorGrey = QColor::fromRgbF(0.7, 0.7, 0.7, 1.0);

QImage stopImage(qreal ratio) {
    QImage image = ImageQV::imageWithSize(QSizeF(16, 16), ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(150, 150, 150));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    painter.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    return image;
}

QImage revealImage(qreal ratio) {
    QImage image = ImageQV::imageWithSize(QSizeF(16, 16), ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(110, 110, 110), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(2, 2, 8.5, 8.5));
    painter.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    return image;
}

QToolButton* makeButton(QWidget* parent, const QImage& image, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(QIcon(QPixmap::fromImage(image)));
    button->setIconSize(QSize(int(Geometry::ButtonSize), int(Geometry::ButtonSize)));
    button->setFocusPolicy(Qt::StrongFocus);
    // Without tracking a button reports moves only while a mouse button is held, and eventFilter
    // needs them during plain hovering.
    button->setMouseTracking(true);
    return button;
}

// The widget takes ownership of the effect. The pointer is kept because fadeTo animates the
// effect's "opacity" property.
QGraphicsOpacityEffect* opacityOf(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    return effect;
}
} // namespace

QVActiveDownloadCellView::QVActiveDownloadCellView(QVActiveDownloadsActions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_imageView(new QLabel(this)),
      m_textField(new QVElidedLabel(this)), m_subtitleTextField(new QVElidedLabel(this)),
      m_progressIndicator(new QProgressBar(this)) {
    const qreal ratio = devicePixelRatioF();
    m_stopButton = makeButton(this, stopImage(ratio), QStringLiteral("stop"));
    m_revealButton = makeButton(this, revealImage(ratio), QStringLiteral("reveal"));
    m_playButton = makeButton(this, QVImages::imageOfPlayWithColor(QColor(60, 60, 60), ratio), QStringLiteral("play"));
    m_playButton->raise();
    // The icon, like the bar below, lets mouse events through, so that the row itself receives the
    // moves over it.
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_imageView->setScaledContents(true);
    m_progressIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_progressIndicator->setTextVisible(false);
    m_subtitleTextField->setTextColor(QColor(110, 110, 110));
    QFont small = m_subtitleTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_subtitleTextField->setFont(small);
    m_stopOpacity = opacityOf(m_stopButton);
    m_playOpacity = opacityOf(m_playButton);
    m_barOpacity = opacityOf(m_progressIndicator);
    // The play button starts hidden.
    m_playOpacity->setOpacity(0);
    // Opacity 0 hides the button but does not stop it from taking the mouse. It is disabled and
    // made transparent to events so that it cannot block what lies beneath it.
    m_playButton->setEnabled(false);
    m_playButton->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The row watches its buttons because moves over them go to the button and not to the row's
    // mouseMoveEvent.
    for (QToolButton* button : {m_stopButton, m_revealButton, m_playButton})
        button->installEventFilter(this);
    QObject::connect(m_stopButton, &QToolButton::clicked, this, &QVActiveDownloadCellView::stopClicked);
    QObject::connect(m_revealButton, &QToolButton::clicked, this, &QVActiveDownloadCellView::revealClicked);
    QObject::connect(m_playButton, &QToolButton::clicked, this, &QVActiveDownloadCellView::playClicked);
    setMouseTracking(true);
    setFixedHeight(Geometry::ActiveRowHeight);
    // The observer hears of updates to other records too, and downloadUpdated sorts those out. It
    // is a member, so the observation does not outlast the row.
    m_updateObserver = platform::ScopedObserver(QVDownloadsManager::DidUpdateDownloadNotification, nullptr,
                                                [this](const platform::Notification& note) { downloadUpdated(note); });
    placeParts(false);
}

QVActiveDownloadCellView::~QVActiveDownloadCellView() = default;

// Accepts null, which clears the texts and the icon.
void QVActiveDownloadCellView::setDownload(std::shared_ptr<QVActiveDownload> record) {
    m_download = std::move(record);
    const QString name = m_download ? m_download->outputFilename() : QString();
    m_textField->setText(name);
    m_textField->setToolTip(name);
    setToolTip(name);
    setIcon();
    // The remembered pointer belonged to the previous record. Dropping it makes the text line
    // start with the progress, and the new look is applied without animation because it is not a
    // change of one download's state.
    m_pointer.reset();
    updateViewAnimated(false);
}

void QVActiveDownloadCellView::setIcon() {
    QImage image;
    const QSize size(32, 32);
    if (m_download && m_download->isTorrentPlaceholder()) {
        image = QVNamedImages::imageNamed(QStringLiteral("magnet-toolbar"), size, devicePixelRatioF());
    } else if (m_download && !m_download->outputFilename().isEmpty()) {
        // The type comes from the name's extension alone: the file is never read.
        const QMimeType type =
            QMimeDatabase().mimeTypeForFile(QFileInfo(m_download->outputFilename()).fileName(), QMimeDatabase::MatchExtension);
        // Tries the theme's icon for the exact type, then its generic one, then the style's plain
        // file icon, so a theme without the type still gives a picture.
        QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull())
            icon = style()->standardIcon(QStyle::SP_FileIcon);
        image = icon.pixmap(size, devicePixelRatioF()).toImage();
    }
    // A null image sets an empty pixmap, which removes the icon of an earlier record.
    m_imageView->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void QVActiveDownloadCellView::setDrawsBottomSeparator(bool draws) {
    m_drawsBottomSeparator = draws;
    update();
}

// Takes a fresh snapshot, including a look at the disk, and gives the default state when there is
// no record. A folder at the output path does not count as an existing file.
Rules::RecordState QVActiveDownloadCellView::recordState() const {
    Rules::RecordState state;
    if (!m_download)
        return state;
    state.complete = m_download->isComplete();
    state.failed = m_download->error().has_value();
    state.fileExists = !m_download->outputPath().isEmpty() && QFileInfo(m_download->outputPath()).isFile();
    state.progress = m_download->progress();
    return state;
}

QString QVActiveDownloadCellView::progressText() const { return m_download ? m_download->progressText() : QString(); }

void QVActiveDownloadCellView::updateViewAnimated(bool animated) {
    m_look = Rules::activeLook(recordState());
    // A hidden row, or a duration of 0, takes its end state at once.
    applyLook(animated && m_animationDuration > 0 && isVisible());
}

void QVActiveDownloadCellView::applyLook(bool animated) {
    // A running group would go on writing its old targets over the new ones, so it is stopped
    // first. Deleting it also deletes the animations it owns. Values stay where they were
    // interrupted.
    if (m_animations) {
        m_animations->stop();
        delete m_animations;
        m_animations = nullptr;
    }
    // The group has to exist before fadeTo and moveTo run, since both add to it when `animated` is
    // true. It is started only at the end, once it is complete.
    if (animated)
        m_animations = new QParallelAnimationGroup(this);
    fadeTo(m_stopOpacity, m_look.stopAlpha, animated);
    fadeTo(m_playOpacity, m_look.playAlpha, animated);
    fadeTo(m_barOpacity, m_look.barAlpha, animated);
    // Enabled flags switch at once while the fade still runs, so a button that is fading out no
    // longer takes clicks.
    m_playButton->setEnabled(m_look.playEnabled);
    m_playButton->setAttribute(Qt::WA_TransparentForMouseEvents, !m_look.playEnabled);
    // Finished, the stop button is gone (the play button takes its place).
    m_stopButton->setEnabled(!m_look.finished);
    m_revealButton->setEnabled(m_look.revealEnabled);
    setBar();
    placeParts(animated);
    // With the pointer resting on the row no move event will come, so the hover text is worked out
    // again for the new look.
    if (m_pointer)
        pointerMovedTo(*m_pointer);
    else
        m_subtitleTextField->setText(progressText());
    if (m_animations)
        m_animations->start();
}

void QVActiveDownloadCellView::setBar() {
    if (m_look.indeterminate) {
        // An empty range of 0 to 0 is how QProgressBar is told to show its busy animation.
        m_progressIndicator->setRange(0, 0);
    } else {
        m_progressIndicator->setRange(0, BarScale);
        m_progressIndicator->setValue(int(m_look.progress * BarScale));
    }
}

// No start value is set, so a fade begins at the current opacity and one that was interrupted goes
// on without a jump. An effect already at its target adds no animation.
void QVActiveDownloadCellView::fadeTo(QGraphicsOpacityEffect* effect, double opacity, bool animated) {
    if (qFuzzyCompare(effect->opacity(), opacity))
        return;
    if (!animated) {
        effect->setOpacity(opacity);
        return;
    }
    auto* fade = new QPropertyAnimation(effect, "opacity");
    fade->setDuration(m_animationDuration);
    fade->setEndValue(opacity);
    m_animations->addAnimation(fade);
}

void QVActiveDownloadCellView::moveTo(QWidget* view, const QRectF& target, bool animated) {
    // Rounds outwards to whole pixels so that no edge is cut off: x 1.5 with width 10 becomes x 1
    // with width 11.
    const QRect rect = target.toAlignedRect();
    if (view->geometry() == rect)
        return;
    if (!animated) {
        view->setGeometry(rect);
        return;
    }
    // Starts from the present geometry for the same reason as in fadeTo. The group takes ownership
    // of the animation.
    auto* move = new QPropertyAnimation(view, "geometry");
    move->setDuration(m_animationDuration);
    move->setEndValue(rect);
    m_animations->addAnimation(move);
}

// Icon, name and bar depend on the row size alone and are set directly. The three buttons and the
// text line also depend on whether the download is finished, so only these four can glide. Passing
// true requires m_animations to be set, which applyLook sees to.
void QVActiveDownloadCellView::placeParts(bool animated) {
    const QSizeF row = size();
    const bool finished = m_look.finished;
    m_imageView->setGeometry(Geometry::iconRect(row).toAlignedRect());
    m_textField->setGeometry(Geometry::nameRect(row).toAlignedRect());
    m_progressIndicator->setGeometry(Geometry::barRect(row).toAlignedRect());
    moveTo(m_stopButton, Geometry::stopButtonRect(row, finished), animated);
    moveTo(m_playButton, Geometry::playButtonRect(row, finished), animated);
    moveTo(m_revealButton, Geometry::revealButtonRect(row, finished), animated);
    moveTo(m_subtitleTextField, Geometry::textLineRect(row, finished), animated);
}

void QVActiveDownloadCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeParts(false);
}

// `position` is in row coordinates. It is tested against the computed rectangles and not the
// widgets' geometry, which may still be moving. Where rectangles overlap, stop wins over reveal.
void QVActiveDownloadCellView::pointerMovedTo(QPointF position) {
    m_pointer = position;
    const QSizeF row = size();
    Rules::HoverTarget target = Rules::HoverTarget::Elsewhere;
    if (Geometry::stopButtonRect(row, m_look.finished).contains(position))
        target = Rules::HoverTarget::Stop;
    else if (Geometry::revealButtonRect(row, m_look.finished).contains(position))
        target = Rules::HoverTarget::Reveal;
    const bool failed = m_download && m_download->error().has_value();
    m_subtitleTextField->setText(Rules::hoverText(target, m_look, failed, progressText()));
}

void QVActiveDownloadCellView::mouseMoveEvent(QMouseEvent* event) {
    pointerMovedTo(event->position());
    QWidget::mouseMoveEvent(event);
}

void QVActiveDownloadCellView::leaveEvent(QEvent* event) {
    // Forgetting the position makes later updates show the progress and not a stale hover text.
    m_pointer.reset();
    m_subtitleTextField->setText(progressText());
    QWidget::leaveEvent(event);
}

bool QVActiveDownloadCellView::eventFilter(QObject* watched, QEvent* event) {
    // The pointer over a button: the buttons take the moves, the row reads them.
    auto* view = qobject_cast<QWidget*>(watched);
    // Enter is handled as well, because the pointer can come to rest on a button without a further
    // move.
    if (view && (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)) {
        const QPointF local = event->type() == QEvent::Enter ? static_cast<QEnterEvent*>(event)->position()
                                                              : static_cast<QMouseEvent*>(event)->position();
        // Turns button coordinates into row coordinates: (3, 4) in a button placed at (100, 8)
        // becomes (103, 12).
        pointerMovedTo(view->mapTo(this, local.toPoint()));
    }
    // The event is only observed, and passing it to the base class leaves the button's own
    // handling in place.
    return QWidget::eventFilter(watched, event);
}

void QVActiveDownloadCellView::downloadUpdated(const platform::Notification& notification) {
    const auto record = notification.userInfo.value(QStringLiteral("download")).value<std::shared_ptr<QVActiveDownload>>();
    // The null test matters for an empty row, where a missing record would otherwise compare equal
    // to the null m_download. Records are matched by identity, not by name or path.
    if (!record || record != m_download)
        return;
    // A blocking queued call to the current thread would deadlock, so an update that arrives on
    // the row's own thread is handled directly.
    if (QThread::currentThread() == thread()) {
        updateViewAnimated(true);
        return;
    }
    // Widgets may only be touched on their own thread. The posting thread waits until the row is
    // updated, so it must not hold a lock that this update needs.
    QMetaObject::invokeMethod(this, [this] { updateViewAnimated(true); }, Qt::BlockingQueuedConnection);
}

void QVActiveDownloadCellView::stopClicked() {
    // Completion is asked again from the record, since it may have finished after the last look
    // was applied.
    if (m_download && !m_download->isComplete() && m_actions.cancel)
        m_actions.cancel(m_download);
}

void QVActiveDownloadCellView::revealClicked() {
    if (m_download && !m_download->outputPath().isEmpty() && m_look.revealEnabled && m_actions.reveal)
        m_actions.reveal(m_download->outputPath());
}

void QVActiveDownloadCellView::playClicked() {
    // Checks the look against a new snapshot, because the file can vanish between the last update
    // and the click.
    if (!m_download || !Rules::canPlay(m_look, recordState()) || !m_actions.play)
        return;
    m_actions.play(QVFileReveal::fileURL(m_download->outputPath()));
}

// Draws only the separator line, inset equally at both ends. The child widgets paint themselves.
void QVActiveDownloadCellView::paintEvent(QPaintEvent*) {
    if (!m_drawsBottomSeparator)
        return;
    QPainter painter(this);
    painter.setPen(QPen(SeparatorGrey, 1));
    const double y = Geometry::activeSeparatorY(size());
    painter.drawLine(QPointF(Geometry::LineInset, y), QPointF(width() - Geometry::LineInset, y));
}
