// What the preferences window's controls do: check boxes, the folders, languages and
// sites lists, and the companion program's cache.

#include "browse/QVFolderPanelFilter.h"
#include "browse/QVLanguagesModel.h"
#include "browse/QVNewTorrentSiteWindowController.h"
#include "browse/QVSettingsRules.h"
#include "browse/QVSettingsWindowController.h"
#include "browse/QVStepper.h"
#include "browse/QVTorrentSiteStatusCellView.h"
#include "core/QVFormatter.h"
#include "core/QVSettingsManager.h"
#include "widgets/QVFilePanels.h"
#include "widgets/QVFocusReturn.h"
#include "widgets/QVLanguagesWindowController.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The names under which the companion's replies carry their byte counts. The replies to
// "cache-size" and "cache-clear" are both read with the second one.
const QString MaxCacheSizeKey = u"max_cache_size"_s;
const QString CacheSizeKey = u"cache_size"_s;

// The first selected row, or -1 when nothing is selected. Callers check it against their own list
// before using it as an index.
int selectedRow(const QAbstractItemView* view) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

} // namespace

// -- Check boxes ------------------------------------------------------------------

bool QVSettingsWindowController::checkboxStateWithSettingName(QLatin1StringView key) const {
    return m_services.settings->boolForSetting(QString(key));
}

void QVSettingsWindowController::updateSettingWithName(QLatin1StringView key, bool on) {
    m_services.settings->setBool(on, QString(key));
}

void QVSettingsWindowController::openAtLoginClicked() {
    // The login state goes to its own service, not into the settings; without that service the
    // click changes nothing.
    if (m_services.setOpenAtLoginEnabled)
        m_services.setOpenAtLoginEnabled(m_controls.openAtLogin->isChecked());
}

// -- Folders ----------------------------------------------------------------------

void QVSettingsWindowController::updateSortedVideoFolders() {
    const QStringList folders =
        QVSettingsRules::stringsOfList(m_services.settings->valueForSetting(QString(QVSettingsKey::VideoFolders)));
    // Row numbers of the folders list are indexes into this sorted copy, so a call to
    // reloadFolders has to follow to keep the two in step.
    m_sortedVideoFolders = QVSettingsRules::sortedVideoFolders(folders, m_services.homePath);
}

void QVSettingsWindowController::reloadFolders() {
    // Rebuilt from nothing, so that row i is m_sortedVideoFolders.at(i). The row shows the
    // abbreviated path, while its data and tool tip hold the full one.
    m_foldersModel->clear();
    for (const QString& folder : m_sortedVideoFolders) {
        auto* item = new QStandardItem(QVSettingsRules::abbreviatedPath(folder, m_services.homePath));
        item->setData(folder, Qt::UserRole);
        item->setToolTip(folder);
        m_foldersModel->appendRow(item);
    }
    // The rows have just been replaced, so the button is set from whatever selection is left.
    m_controls.removeFolder->setEnabled(m_controls.folders->selectionModel()->hasSelection());
}

// Judges against the stored list, read afresh on each call. The folder panel's filter and
// addVideoFolderWithURL both ask here, so the panel and the final check follow the same rule.
bool QVSettingsWindowController::canAddVideoFolderWithURL(const QUrl& url) const {
    return QVSettingsRules::canAddVideoFolderWithURL(
        url, QVSettingsRules::stringsOfList(m_services.settings->valueForSetting(QString(QVSettingsKey::VideoFolders))));
}

// Returns true only when the list has grown. The folder has to pass the rules, exist and be a
// directory; a path typed as "/data/films/" is stored as "/data/films".
bool QVSettingsWindowController::addVideoFolderWithURL(const QUrl& url) {
    const QFileInfo info(url.toLocalFile());
    if (!canAddVideoFolderWithURL(url) || !info.exists() || !info.isDir())
        return false;
    // A panel's folder may end in "/" (as typed): the list keeps one spelling per folder.
    const QString path = QDir::cleanPath(url.toLocalFile());
    // Filled in by the function below, which captures it by reference: this relies on the function
    // having run by the time replaceValueForSetting returns. The new list is built from the value
    // handed in, not from the sorted copy, so the stored order is kept.
    bool added = false;
    m_services.settings->replaceValueForSetting(QString(QVSettingsKey::VideoFolders), [&](const QVariant& old) {
        QStringList folders = QVSettingsRules::stringsOfList(old);
        added = !folders.contains(path);
        if (added)
            folders.append(path);
        return QVariant(folders);
    });
    updateSortedVideoFolders();
    reloadFolders();
    return added;
}

void QVSettingsWindowController::foldersAddClicked() {
    if (m_folderPanel && m_folderPanel->isVisible())
        return;
    // One panel for the whole run, shown again each time (see QVFilePanels). Folders of
    // videos are looked for from the home folder, wherever the program was started (the
    // panel would open in the working directory).
    QFileDialog* panel = QVFilePanels::panel(u"video-folder"_s);
    panel->setWindowTitle(tr("Choose a Folder"));
    // A proxy model works only in Qt's own dialog, and the filter below is one.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    QVFilePanels::prepare(panel, {m_services.homePath}, this);
    QVFocusReturn::giveBackOnHide(panel, this);
    // Made anew for each showing, because it captures this window while the panel outlives the
    // showing. The panel is its parent.
    auto* filter = new QVFolderPanelFilter(
        [this](const QString& path) { return canAddVideoFolderWithURL(QUrl::fromLocalFile(path)); }, panel);
    panel->setProxyModel(filter);
    m_folderPanel = panel;
    // Qt's own panel names its choice by file name (fileSelected), never by URL
    // (urlSelected is the native panels' signal): read the choice when it is accepted.
    // The filter asks this window: it goes with this showing.
    connect(
        panel, &QDialog::finished, this,
        [this, panel, filter](int result) {
            // Runs once per showing, accepted or not. The panel is reused, so a handler left
            // connected would run again at the next showing with a filter already deleted.
            if (result == QDialog::Accepted)
                for (const QUrl& url : panel->selectedUrls())
                    addVideoFolderWithURL(url);
            // Taken off the panel before it is deleted, so the panel does not keep a model that is
            // about to go.
            panel->setProxyModel(nullptr);
            filter->deleteLater();
        },
        Qt::SingleShotConnection);
    panel->setWindowModality(Qt::WindowModal);
    // Returns at once; the choice is handled in the lambda above when the panel finishes.
    panel->open();
}

void QVSettingsWindowController::foldersRemoveClicked() {
    const int row = selectedRow(m_controls.folders);
    if (row < 0 || row >= m_sortedVideoFolders.size())
        return;
    // The row belongs to the sorted list, so the folder is removed from the stored list by its
    // path and not by its index. If B, A is stored and shown as A, B, row 0 means A, which is at
    // index 1 in the setting.
    const QString path = m_sortedVideoFolders.at(row);
    m_services.settings->replaceValueForSetting(QString(QVSettingsKey::VideoFolders), [&](const QVariant& old) {
        QStringList folders = QVSettingsRules::stringsOfList(old);
        folders.removeAll(path);
        return QVariant(folders);
    });
    updateSortedVideoFolders();
    reloadFolders();
}

// -- Subtitle languages -----------------------------------------------------------

QStringList QVSettingsWindowController::preferredLanguages() const {
    return QVSettingsManager::preferredSubtitlesLanguages(*m_services.settings);
}

void QVSettingsWindowController::updateSubtitlesView() {
    m_controls.automaticSubtitles->setChecked(checkboxStateWithSettingName(QVSettingsKey::AutomaticallySearchSubtitles));
    // The button needs both a selection and at least one row.
    m_controls.removeLanguage->setEnabled(m_controls.languages->selectionModel()->hasSelection() &&
                                          m_languagesModel->rowCount() > 0);
}

void QVSettingsWindowController::languagesAddClicked() {
    if (m_languagesWindowController)
        return;
    const QStringList before = preferredLanguages(); // the list as the sheet opens
    auto* sheet = new QVLanguagesWindowController(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Without the service the sheet opens with an empty list.
    sheet->setLanguages(m_services.availableLanguages ? m_services.availableLanguages() : QStringList());
    m_languagesWindowController = sheet;
    sheet->beginSheetForWindow(this, [this, before, sheet](int code) {
        // Accepted with no language chosen changes nothing, just like a cancelled sheet.
        const auto language = sheet->language();
        if (code != QDialog::Accepted || !language)
            return;
        // The new language goes last, so the others keep their places: "en" and then "fr" gives
        // "en, fr". The setting and the model get the same list.
        const QStringList languages = before + QStringList{*language};
        m_services.settings->setValue(languages, QString(QVSettingsKey::SubtitlesLanguages));
        m_languagesModel->setLanguages(languages);
        updateSubtitlesView();
    });
}

void QVSettingsWindowController::languagesRemoveClicked() {
    const int row = selectedRow(m_controls.languages);
    // Taken from the model and not from the settings, because the row is an index into what the
    // view shows.
    QStringList languages = m_languagesModel->languages();
    if (row < 0 || row >= languages.size() || languages.size() < 2)
        return; // one language always remains
    languages.removeAt(row);
    m_services.settings->setValue(languages, QString(QVSettingsKey::SubtitlesLanguages));
    m_languagesModel->setLanguages(languages);
    updateSubtitlesView();
}

// -- Torrent sites ----------------------------------------------------------------

QStringList QVSettingsWindowController::torrentSearchSites() const {
    return QVSettingsRules::stringsOfList(m_services.settings->valueForSetting(QString(QVSettingsKey::TorrentSearchSites)));
}

// Makes the table match the stored sites, row i showing site i. Status cells are reused, and a
// cell that already has the right site is left alone, so a reload disturbs only the rows that
// changed. The table owns the items and cells given to it.
void QVSettingsWindowController::reloadSites() {
    const QStringList sites = torrentSearchSites();
    m_controls.sites->setRowCount(int(sites.size()));
    for (int row = 0; row < sites.size(); ++row) {
        m_controls.sites->setItem(row, 0, new QTableWidgetItem(sites.at(row)));
        // Null when the row is new and has no cell widget yet.
        auto* cell = qobject_cast<QVTorrentSiteStatusCellView*>(m_controls.sites->cellWidget(row, 1));
        if (!cell) {
            cell = new QVTorrentSiteStatusCellView(m_services.sites);
            m_controls.sites->setCellWidget(row, 1, cell);
        }
        if (cell->site() != sites.at(row))
            cell->setSite(sites.at(row));
    }
    updateSiteButtons();
}

void QVSettingsWindowController::updateSiteButtons() {
    m_controls.removeSite->setEnabled(m_controls.sites->selectionModel()->hasSelection());
}

void QVSettingsWindowController::sitesAddClicked() {
    if (m_newSiteWindowController)
        return;
    auto* sheet = new QVNewTorrentSiteWindowController(m_services.sites, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_newSiteWindowController = sheet;
    sheet->beginSheetForWindow(this, [this, sheet](int code) {
        const QString site = sheet->site();
        // Read when the sheet ends and not when it opens, so sites added or removed in the
        // meantime are kept. A site already in the list is not added twice.
        QStringList sites = torrentSearchSites();
        if (code != 1 || site.isEmpty() || sites.contains(site))
            return;
        sites.append(site);
        m_services.settings->setValue(sites, QString(QVSettingsKey::TorrentSearchSites));
        reloadSites();
    });
}

void QVSettingsWindowController::sitesRemoveClicked() {
    const int row = selectedRow(m_controls.sites);
    QStringList sites = torrentSearchSites();
    // The row is checked against the stored list, which may be shorter than the table if the
    // setting has changed since the last reload.
    if (row < 0 || row >= sites.size())
        return;
    sites.removeAt(row);
    m_services.settings->setValue(sites, QString(QVSettingsKey::TorrentSearchSites));
    // Removed before the reload, so that the status cells below move up with their sites. With A,
    // B, C and B removed, C's cell lands in row 1 and already matches; without this, shrinking the
    // table would drop C's cell and B's would have to be given C.
    m_controls.sites->removeRow(row);
    reloadSites();
}

// -- The companion program's cache ------------------------------------------------

void QVSettingsWindowController::updateMaxCacheSize() {
    // Asking for the limit and setting it share one reply handler, so both refresh the controls in
    // the same way.
    updateMaxCacheSizeWithCommand(u"cache-max-size"_s, {});
}

void QVSettingsWindowController::torrentMaxCacheSizeChanged() {
    // Text that is not a number is read as 0 before the rules turn it into bytes. The field is
    // then rewritten from the reply, so it shows the limit the companion reports and not
    // necessarily the typed one.
    const qint64 bytes = QVSettingsRules::maxCacheBytesForTyped(m_controls.maxCacheSize->text().toLongLong());
    updateMaxCacheSizeWithCommand(u"cache-set-max-size"_s, {QString::number(bytes)});
}

void QVSettingsWindowController::updateMaxCacheSizeWithCommand(const QString& command, const QStringList& arguments) {
    if (!m_services.sendCommand)
        return;
    // The reply may come after the window is gone. The weak pointer is tested before any member is
    // touched through the captured this.
    std::weak_ptr<bool> alive = m_alive;
    m_services.sendCommand(command, arguments, [this, alive](const QVariant& reply, const auto& error) {
        if (!alive.lock())
            return;
        const auto bytes = error ? std::nullopt : QVSettingsRules::byteCountInReply(reply, MaxCacheSizeKey);
        if (!bytes) {
            // A placeholder shows only in an empty field, so the old number has to go first. The
            // stored setting and the stepper stay as they were.
            m_controls.maxCacheSize->clear();
            m_controls.maxCacheSize->setPlaceholderText(tr("Error"));
            return;
        }
        // Whole gibibytes, rounded down: 1.5 GiB shows as 1, and anything under 1 GiB as 0.
        const qint64 gibibytes = *bytes / QVSettingsRules::BytesPerGibibyte;
        // Setting the stepper from a reply must not look like a change made by the user, so its
        // signals are held back until the handler ends.
        const QSignalBlocker block(m_controls.maxCacheSizeStepper);
        // Limited while still 64 bits wide, so a huge reply cannot overflow the int. The text
        // field shows the unlimited number.
        m_controls.maxCacheSizeStepper->setValue(int(std::min<qint64>(gibibytes, QVSettingsRules::MaximumCacheGibibytes)));
        m_controls.maxCacheSize->setText(QString::number(gibibytes));
        // The exact byte count is stored, not the rounded number on show.
        m_services.settings->setValue(*bytes, QString(QVSettingsKey::MaxTorrentCacheSize));
    });
}

void QVSettingsWindowController::updateCacheSize() {
    updateCacheSizeWithCommand(u"cache-size"_s);
}

void QVSettingsWindowController::torrentClearCacheClicked() {
    // The reply to clearing is read like a size query, so the label is updated without asking a
    // second time.
    updateCacheSizeWithCommand(u"cache-clear"_s);
}

void QVSettingsWindowController::updateCacheSizeWithCommand(const QString& command) {
    if (!m_services.sendCommand)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_services.sendCommand(command, {}, [this, alive](const QVariant& reply, const auto& error) {
        if (!alive.lock())
            return;
        // An error and a reply without a readable count end the same way, with "Error" in the
        // label.
        const auto bytes = error ? std::nullopt : QVSettingsRules::byteCountInReply(reply, CacheSizeKey);
        m_controls.cacheSize->setText(bytes ? QVFormatter::stringFromByteCount(*bytes) : tr("Error"));
    });
}
