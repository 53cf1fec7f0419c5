/*
 * Fills one subscription row in two steps. setTitleInfo() shows what the record already holds
 * (title, button, next-episode line without a count), then asks the database for the behind count
 * and the image store for the poster. Both answers reach the cell through a QPointer and are
 * checked against the record it shows by then, because a row may be given another record while
 * they are on their way. The child widgets are made once, in the constructor; they are laid out
 * here only for the plain layout.
 */
#include "accounts/QVTitleInfoCell.h"

#include "accounts/QVAccountsServices.h"
#include "accounts/QVSubscribeButton.h"
#include "accounts/QVTitleInfoTableCellView.h"
#include "catalogue/QVDatabase.h"
#include "core/kd/KDImageStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

QVTitleInfoCell* QVTitleInfoCell::make(QWidget* parent) {
    return new QVTitleInfoTableCellView(parent);
}

QString titleInfoNextEpisodeLine(const QVTitleInfo::Episode& next, qint64 behind, const QDateTime& now) {
    if (!next)
        return {};
    // The episode's name stands in both when it has no valid release date and when
    // stringFromEpisodeDate() returns no text for the date.
    const auto when = next->released().isValid() ? QVTitleInfo::stringFromEpisodeDate(next->released(), now)
                                                 : std::nullopt;
    QString line = QVPlainTitleInfoCell::tr("Next") + QStringLiteral(": ") + when.value_or(next->name());
    if (behind > 0)
        line += QStringLiteral(" · ") + QVPlainTitleInfoCell::tr("%1 behind").arg(behind);
    return line;
}

QVPlainTitleInfoCell::QVPlainTitleInfoCell(QWidget* parent)
    : QVPlainTitleInfoCell(parent, Layout::Plain) {}

// The children exist once this returns, so a subclass may style them in its own constructor.
// makeChildren() has to come first, as layOutPlainly() puts those widgets into layouts.
QVPlainTitleInfoCell::QVPlainTitleInfoCell(QWidget* parent, Layout layout)
    : QWidget(parent) {
    makeChildren();
    if (layout == Layout::Plain)
        layOutPlainly();
}

void QVPlainTitleInfoCell::makeChildren() {
    m_poster = new QLabel(this);
    m_poster->setObjectName(QStringLiteral("poster"));
    m_poster->setFixedSize(PosterSize);
    m_poster->setScaledContents(true);
    // Grey until the poster arrives (palette, not a style sheet: the table's style stays its own).
    QPalette grey = m_poster->palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    m_poster->setPalette(grey);
    // Without this a child label does not paint its own window colour, and the grey would not
    // show.
    m_poster->setAutoFillBackground(true);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_next = new QLabel(this);
    m_next->setTextFormat(Qt::PlainText);
    m_button = new QVSubscribeButton(this);
    m_button->setFixedSize(m_button->sizeHint());
}

void QVPlainTitleInfoCell::layOutPlainly() {
    auto* texts = new QVBoxLayout;
    // This stretch and the one at the end share the spare height, which keeps the three items
    // centred beside the poster.
    texts->addStretch();
    texts->addWidget(m_title);
    texts->addWidget(m_next);
    texts->addWidget(m_button, 0, Qt::AlignLeft);
    texts->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->addWidget(m_poster, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addLayout(texts, 1);
}

QVPlainTitleInfoCell::~QVPlainTitleInfoCell() {
    if (m_posterRequest)
        m_posterRequest->cancel();
}

void QVPlainTitleInfoCell::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    // Set before anything is requested: the callbacks compare their own record or URL with this
    // one.
    m_titleInfo = titleInfo;
    m_title->setText(titleInfo ? titleInfo->title() : QString());
    m_button->setTitleInfo(titleInfo);
    if (m_posterRequest)
        m_posterRequest->cancel();
    m_posterRequest.reset();
    m_hasPoster = false;
    m_poster->clear();
    const auto next = titleInfo ? titleInfo->nextEpisode() : nullptr;
    // A count of 0 adds no suffix, so the line can be read at once; requestBehindCount() replaces
    // it when the database answers.
    setNextEpisodeLine(titleInfoNextEpisodeLine(next, 0));
    if (next)
        requestBehindCount(titleInfo, next);
    if (titleInfo && !titleInfo->posterImageURL().isEmpty())
        requestPoster(titleInfo);
}

void QVPlainTitleInfoCell::requestBehindCount(const std::shared_ptr<QVTitleInfo>& titleInfo,
                                              const QVTitleInfo::Episode& next) {
    const auto database = QVAccountsServices::currentDatabase();
    if (!database)
        return;
    QPointer<QVPlainTitleInfoCell> self = this;
    database->lastPlayedEpisodeWithTitle(titleInfo, [self, titleInfo, next](const auto&, qint64 behind) {
        // A row reused for another title meanwhile keeps that title's line.
        if (self && self->m_titleInfo == titleInfo)
            self->setNextEpisodeLine(titleInfoNextEpisodeLine(next, behind));
    });
}

void QVPlainTitleInfoCell::setNextEpisodeLine(const QString& line) {
    m_nextLine = line;
    showNextEpisodeLine();
}

void QVPlainTitleInfoCell::showNextEpisodeLine() {
    m_next->setText(m_nextLine);
}

// Asks for the poster in device pixels so that it stays sharp: at a ratio of 2 the 50 × 75 label
// requests 100 × 150, which its scaled contents fit back into the label. A ratio of 1 or less
// requests 50 × 75.
void QVPlainTitleInfoCell::requestPoster(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    QPointer<QVPlainTitleInfoCell> self = this;
    const qreal ratio = devicePixelRatioF();
    const QSizeF size = ratio > 1.0 ? QSizeF(m_poster->size()) * ratio : QSizeF(m_poster->size());
    const QUrl url = titleInfo->posterImageURL();
    m_posterRequest = QVAccountsServices::currentImages()->requestImageWithURL(
        url, size, KDImageResizingTypeFill, [self, url](const QImage& image, const QUrl&, const auto&) {
            // Compared by URL, not by record: the image still fits if another record with the same
            // poster is shown. A null image leaves the grey placeholder and hasPoster() false.
            if (!self || image.isNull() || !self->m_titleInfo || self->m_titleInfo->posterImageURL() != url)
                return;
            self->m_hasPoster = true;
            self->m_poster->setPixmap(QPixmap::fromImage(image));
        });
}
