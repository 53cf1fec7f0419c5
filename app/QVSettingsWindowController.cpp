/*
 * Builds the preferences window from a table of identifiers and titles, one empty pane per entry.
 * The identifier is stored as the pane's object name, and both the lookup of the current tab and
 * the selection by identifier go through that name. Titles are translated and so cannot serve as
 * keys.
 */
#include "app/QVSettingsWindowController.h"

#include <QTabWidget>
#include <QVBoxLayout>

QVSettingsWindowController::QVSettingsWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), m_tabs(new QTabWidget(this)) {
    setWindowTitle(tr("Preferences"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    const std::pair<const char*, QString> panes[] = {
        {"general", tr("General")},   {"subtitles", tr("Subtitles")}, {"downloads", tr("Downloads")},
        {"torrents", tr("Torrents")}, {"account", tr("Account")},
    };
    for (const auto& [identifier, title] : panes) {
        auto* pane = new QWidget(m_tabs);
        pane->setObjectName(QString::fromLatin1(identifier));
        // The first tab added becomes the current one, so the window opens on "general".
        m_tabs->addTab(pane, title);
    }
    resize(560, 400);
}

QString QVSettingsWindowController::selectedTabIdentifier() const {
    const QWidget* pane = m_tabs->currentWidget();
    return pane ? pane->objectName() : QString();
}

void QVSettingsWindowController::openTabWithIdentifier(const QString& identifier, bool) {
    for (int index = 0; index < m_tabs->count(); ++index)
        if (m_tabs->widget(index)->objectName() == identifier)
            m_tabs->setCurrentIndex(index);
}
