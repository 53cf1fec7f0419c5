/*
 * Lays out a centred text above a row of buttons, with equal stretches keeping both in the middle
 * of the page. Buttons join the row in the order they are added.
 */
#include "app/QVTitledPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QVTitledPage::QVTitledPage(const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent), m_text(new QLabel(text, this)), m_buttons(new QHBoxLayout) {
    setWindowTitle(title);
    setAccessibleName(title);
    // Keeps markup in a text set later, such as a user name, from being rendered.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_text);
    layout->addLayout(m_buttons);
    layout->addStretch();
}

QPushButton* QVTitledPage::addButton(const QString& title, std::function<void()> action) {
    auto* button = new QPushButton(title, this);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_buttons->addWidget(button);
    return button;
}
