#include "browse/QVItemView.h"

#include "catalogue/QVItem.h"

#include <QLabel>
#include <QVBoxLayout>

QVItemView::QVItemView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    m_imageView = new QLabel(this);
    m_imageView->setMinimumHeight(40);
    m_imageView->setAutoFillBackground(true);
    m_imageView->setAlignment(Qt::AlignCenter);
    m_titleLabel = new QLabel(this);
    m_subtitleLabel = new QLabel(this);
    for (QLabel* label : {m_imageView, m_titleLabel, m_subtitleLabel}) {
        label->setTextFormat(Qt::PlainText);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, Qt::white);
        colours.setColor(QPalette::Window, QColor(60, 60, 60));
        label->setPalette(colours);
    }
    m_titleLabel->setAlignment(Qt::AlignHCenter);
    m_subtitleLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_imageView, 1);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_subtitleLabel);
}

void QVItemView::setItem(const std::shared_ptr<QVItem>& item) {
    m_item = item;
    m_titleLabel->setText(item ? item->title() : QString());
    m_subtitleLabel->setText(item ? item->subtitle().value_or(QString()) : QString());
    if (item && item->imageBackgroundColor()) {
        QPalette colours = m_imageView->palette();
        colours.setColor(QPalette::Window, *item->imageBackgroundColor());
        m_imageView->setPalette(colours);
    }
}

void QVItemView::setDisableListTitles(bool disable) {
    m_disableListTitles = disable;
}
