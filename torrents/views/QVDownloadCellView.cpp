/*
 * Lays out and runs one row for a download offer. setDownload is the entry point: it raises
 * m_generation, fills the labels and the quality list, and asks for the poster. A click on either
 * button goes through didSelectDownloadForPlaying, which locks the controls, calls the resolver
 * and later reports to the delegate. Both asynchronous answers carry a weak pointer to the cell
 * and the generation they were asked under, and are dropped if the cell is gone or has been given
 * another offer.
 */
#include "torrents/views/QVDownloadCellView.h"

#include "catalogue/QVTitleInfo.h"
#include "core/QVSettingsManager.h"
#include "core/kd/KDImageStore.h"
#include "torrents/views/QVDownloadCellViewDelegate.h"
#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVDownloadsViewsRules.h"
#include "torrents/views/QVElidedLabel.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/LNProgressIndicator.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;
namespace Geometry = QVDownloadsViewsGeometry;
namespace Rules = QVDownloadsViewsRules;

namespace {
const QColor LineGrey = QColor::fromRgbF(0.5, 0.5, 0.5, 1.0);
// Grows outward to whole pixels instead of rounding to the nearest: x from 10.4 to 30.6 becomes 10
// to 31, so no part is cut off.
QRect rounded(const QRectF& rect) { return rect.toAlignedRect(); }
} // namespace

// The two buttons take m_segmentedControl as parent, so it has to stay declared before them in the
// class. Being its children, they are also disabled together with it.
QVDownloadCellView::QVDownloadCellView(QWidget* parent)
    : QWidget(parent), m_imageView(new QLabel(this)), m_titleLabel(new QVElidedLabel(this)),
      m_subtitleLabel(new QVElidedLabel(this)), m_popUpButton(new QComboBox(this)),
      m_segmentedControl(new QWidget(this)), m_segments(new QButtonGroup(this)),
      m_playButton(new QPushButton(tr("Play"), m_segmentedControl)),
      m_downloadButton(new QPushButton(tr("Download"), m_segmentedControl)),
      m_progressIndicator(new LNProgressIndicator(this)) {
    m_imageView->setStyleSheet(u"QLabel { border: 1px solid rgb(128, 128, 128); }"_s);
    m_imageView->setScaledContents(true);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    m_subtitleLabel->setTextColor(QColor(96, 96, 96));
    auto* segments = new QHBoxLayout(m_segmentedControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    segments->addWidget(m_playButton);
    segments->addWidget(m_downloadButton);
    // The ids carry the meaning of the click: 0 is play, 1 is download, and the handler below
    // compares with 0.
    m_segments->addButton(m_playButton, 0);
    m_segments->addButton(m_downloadButton, 1);
    QObject::connect(m_segments, &QButtonGroup::idClicked, this,
                     [this](int segment) { didSelectDownloadForPlaying(segment == 0); });
    m_progressIndicator->setHideWhenStopped(true);
    m_progressIndicator->setAnimates(false);
    m_progressIndicator->setLengthOfLine(4);
    m_progressIndicator->setWidthOfLine(2);
    m_progressIndicator->setInnerMargin(3);
    m_resolver = [](const std::shared_ptr<QVDownload>& download, qint64 quality, QVDownload::URLCompletion completion) {
        download->URLWithQuality(quality, std::move(completion));
    };
    // Called on each fill that has qualities, so a changed setting counts from the next offer
    // shown.
    m_preferredQuality = [] {
        return QVSettingsManager::sharedManager().valueForSetting(QString(QVSettingsKey::PreferredVideoDownloadQuality));
    };
    setFixedHeight(Geometry::OfferRowHeight);
    layoutParts();
}

QVDownloadCellView::~QVDownloadCellView() { cancelImageRequest(); }

// The generation goes up before the poster is requested, since updateImage captures it; raised
// afterwards, it would make the cell reject its own poster. Clearing busy here matters because the
// answer that would have cleared it is now ignored. A null offer empties the row.
void QVDownloadCellView::setDownload(std::shared_ptr<QVDownload> download) {
    m_download = std::move(download);
    ++m_generation;
    setBusy(false);
    fill();
    updateImage();
}

void QVDownloadCellView::setSkipBottomLine(bool skip) {
    m_skipBottomLine = skip;
    update();
}

// Copes with a missing offer or episode by leaving the texts blank. The date stays unset, not
// empty, when the release date is invalid.
void QVDownloadCellView::fill() {
    const auto episode = m_download ? m_download->episode() : nullptr;
    QString name;
    std::optional<QString> date;
    QString title;
    if (episode) {
        name = episode->name();
        if (episode->released().isValid())
            date = QVTitleInfo::stringFromEpisodeDate(episode->released());
        title = episode->title();
    }
    const QString titleLine = Rules::offerTitle(name, date);
    m_titleLabel->setText(titleLine);
    m_titleLabel->setToolTip(titleLine);
    m_subtitleLabel->setText(title);
    // The whole title shows in the tooltip; the label is one elided line.
    m_subtitleLabel->setToolTip(title);
    setToolTip(title);

    m_popUpButton->clear();
    const auto items = Rules::qualityItems(m_download ? m_download->qualities() : QList<qint64>());
    // The quality code travels as item data and is read back when the user chooses.
    for (const auto& item : items)
        m_popUpButton->addItem(item.title, item.code);
    // With no items the index stays at -1, which didSelectDownloadForPlaying takes as nothing to
    // choose.
    if (!items.isEmpty())
        m_popUpButton->setCurrentIndex(Rules::preferredQualityIndex(items, m_preferredQuality()));
}

void QVDownloadCellView::setBusy(bool busy) {
    m_busy = busy;
    m_segmentedControl->setEnabled(!busy);
    m_popUpButton->setEnabled(!busy);
    m_progressIndicator->setAnimates(busy);
}

// Does nothing without an offer, without a quality or while an earlier request is pending, so at
// most one request counts at a time.
void QVDownloadCellView::didSelectDownloadForPlaying(bool forPlaying) {
    if (!m_download || m_busy || m_popUpButton->currentIndex() < 0)
        return;
    const qint64 quality = m_popUpButton->currentData().toLongLong();
    setBusy(true);
    const QPointer<QVDownloadCellView> self(this);
    const quint64 generation = m_generation;
    // The copy keeps the offer alive until the answer and gives the delegate the one that was
    // clicked.
    const auto download = m_download;
    m_resolver(download, quality, [self, generation, download, forPlaying](const std::optional<QUrl>& url,
                                                                            const std::optional<platform::Error>& error) {
        // Runs at once if the answer arrives on the main thread and is queued to it otherwise. The
        // cell is looked at only in here, as it may be destroyed on that thread meanwhile.
        QMetaObject::invokeMethod(qApp, [self, generation, download, forPlaying, url, error] {
            // Example: asked at generation 3, then setDownload makes it 4; the answer for 3 stops
            // here and leaves the new offer's state alone.
            if (!self || self->m_generation != generation)
                return;
            // Unlocked before the alert or the delegate call, so both find the row usable again.
            self->setBusy(false);
            if (error) {
                ErrorQV::showErrorAlertWithError(*error);
                return;
            }
            if (url && self->m_delegate)
                self->m_delegate->downloadCellViewDidSelectDownload(self, download, *url, forPlaying);
        });
    });
}

void QVDownloadCellView::cancelImageRequest() {
    if (m_imageRequest)
        m_imageRequest->cancel();
    // showEvent takes an empty pointer to mean that no poster was asked for.
    m_imageRequest.reset();
}

// Drops the old poster and request first, so a row without an image URL ends up blank. A hidden
// cell asks for nothing; showEvent calls again once it is visible.
void QVDownloadCellView::updateImage() {
    m_imageView->clear();
    cancelImageRequest();
    const auto episode = m_download ? m_download->episode() : nullptr;
    if (!episode || episode->imageURL().isEmpty() || !window() || !isVisible())
        return;
    // Device pixels: a 40 by 60 label at ratio 2 asks for 80 by 120.
    const QSizeF size = QSizeF(m_imageView->size()) * devicePixelRatioF();
    const auto store = m_imageStore ? m_imageStore : KDImageStore::sharedStore();
    const QPointer<QVDownloadCellView> self(this);
    const quint64 generation = m_generation;
    m_imageRequest = store->requestImageWithURL(
        episode->imageURL(), size, [self, generation](const QImage& image, const QUrl&, const std::optional<platform::Error>&) {
            // A reused cell never shows the answer for the offer it showed before.
            if (!self || self->m_generation != generation || image.isNull())
                return;
            self->m_imageView->setPixmap(QPixmap::fromImage(image));
        });
}

void QVDownloadCellView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // m_imageRequest stays set after its answer, so hiding and showing the row doesn't fetch the
    // same poster again.
    if (!m_imageRequest && m_imageView->pixmap().isNull())
        updateImage();
}

void QVDownloadCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

// Places all parts by hand from the row's size. The pair's widths depend on the measured button
// texts, so longer translations get more room.
void QVDownloadCellView::layoutParts() {
    const QSizeF row = size();
    m_imageView->setGeometry(rounded(Geometry::posterRect(row)));
    m_titleLabel->setGeometry(rounded(Geometry::offerTitleRect(row)));
    m_subtitleLabel->setGeometry(rounded(Geometry::offerSubtitleRect(row)));
    m_popUpButton->setGeometry(rounded(Geometry::qualityRect(row)));
    m_progressIndicator->setGeometry(rounded(Geometry::spinnerRect(row)));
    const auto word = [](const QPushButton* button) { return button->fontMetrics().horizontalAdvance(button->text()); };
    const Geometry::ChoiceSegments choice = Geometry::choiceSegments(row, word(m_playButton), word(m_downloadButton));
    // Fixed widths stop the inner layout from sharing out the space by its own size hints.
    m_playButton->setFixedWidth(int(choice.first));
    m_downloadButton->setFixedWidth(int(choice.second));
    m_segmentedControl->setGeometry(rounded(choice.pair));
}

void QVDownloadCellView::paintEvent(QPaintEvent*) {
    if (m_skipBottomLine)
        return;
    QPainter painter(this);
    painter.setPen(QPen(LineGrey, 1));
    const double y = Geometry::offerLineY(size());
    painter.drawLine(QPointF(Geometry::LineInset, y), QPointF(width() - Geometry::LineInset, y));
}
