#include "accounts/QVTitleInfoCell.h"

#include "accounts/QVAccountsServices.h"
#include "accounts/QVSubscribeButton.h"
#include "core/kd/KDImageStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QVTitleInfoCell::Factory& installedFactory() {
    static QVTitleInfoCell::Factory factory;
    return factory;
}

} // namespace

QVTitleInfoCell* QVTitleInfoCell::make(QWidget* parent) {
    if (const auto& factory = installedFactory())
        return factory(parent);
    return new QVPlainTitleInfoCell(parent);
}

void QVTitleInfoCell::setFactory(Factory factory) {
    installedFactory() = std::move(factory);
}

QVPlainTitleInfoCell::QVPlainTitleInfoCell(QWidget* parent)
    : QWidget(parent) {
    m_poster = new QLabel(this);
    m_poster->setObjectName(QStringLiteral("poster"));
    m_poster->setFixedSize(PosterSize);
    m_poster->setScaledContents(true);
    // Grey until the poster arrives (palette, not a style sheet: the table's style stays its own).
    QPalette grey = m_poster->palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    m_poster->setPalette(grey);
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
    auto* texts = new QVBoxLayout;
    texts->addStretch();
    texts->addWidget(m_title);
    texts->addWidget(m_next);
    texts->addWidget(m_button, 0, Qt::AlignLeft);
    texts->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_poster, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addLayout(texts, 1);
}

QVPlainTitleInfoCell::~QVPlainTitleInfoCell() {
    if (m_posterRequest)
        m_posterRequest->cancel();
}

void QVPlainTitleInfoCell::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    if (m_posterRequest)
        m_posterRequest->cancel();
    m_posterRequest.reset();
    m_hasPoster = false;
    m_poster->clear();
    m_title->setText(titleInfo ? titleInfo->title() : QString());
    const auto next = titleInfo ? titleInfo->nextEpisode() : nullptr;
    const auto when = next ? QVTitleInfo::stringFromEpisodeDate(next->released()) : std::nullopt;
    m_next->setText(when ? tr("Next: %1 %2").arg(next->name(), *when) : QString());
    m_button->setTitleInfo(titleInfo);
    if (!titleInfo || titleInfo->posterImageURL().isEmpty())
        return;
    QPointer<QVPlainTitleInfoCell> self = this;
    const qreal scale = std::max<qreal>(1, devicePixelRatioF());
    m_posterRequest = QVAccountsServices::currentImages()->requestImageWithURL(
        titleInfo->posterImageURL(), QSizeF(PosterSize) * scale,
        [self, titleInfo](const QImage& image, const QUrl&, const auto&) {
            if (!self || image.isNull())
                return;
            self->m_hasPoster = true;
            self->m_poster->setPixmap(QPixmap::fromImage(image));
        });
}
