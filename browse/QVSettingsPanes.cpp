// The five panes of the preferences window and the filling of their controls.

#include "browse/QVLanguagesModel.h"
#include "browse/QVSettingsRules.h"
#include "browse/QVSettingsWindowController.h"
#include "browse/QVStepper.h"
#include "core/QVSettingsManager.h"
#include "torrents/QVTraitsParser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int PaneWidth = 520;

// The pane has no parent yet, so whoever receives it from a build function must take ownership.
// Controls created with the pane as parent are deleted with it.
QWidget* paneWidget(const QString& name) {
    auto* pane = new QWidget;
    pane->setObjectName(name);
    pane->setMinimumWidth(PaneWidth);
    return pane;
}

// The text is a bare sign, so the tip doubles as the accessible name that a screen reader reads
// out. Strong focus lets the button be reached by Tab and also take the focus when clicked.
QToolButton* toolButton(const QString& text, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(24, 22);
    return button;
}

// The add and remove buttons under a table.
QHBoxLayout* addRemoveRow(QToolButton* add, QToolButton* remove) {
    // Created without a parent; the addLayout call in the build function takes ownership. The
    // stretch at the end keeps both buttons at the left edge.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch();
    return row;
}

// The tag goes into the item's user data, the role that currentData and findData use by default,
// so handlers store the tag and never depend on the row or the translated title.
void fillPopUp(QComboBox* popUp, const QList<std::pair<QString, int>>& items) {
    for (const auto& [title, tag] : items)
        popUp->addItem(title, tag);
}

// A tag that no item carries gives index -1, which leaves the box with nothing selected instead of
// showing a wrong choice. With the qualities 1 to 3, a stored 0 ends up that way.
void selectTag(QComboBox* popUp, qint64 tag) {
    const int index = popUp->findData(int(tag));
    popUp->setCurrentIndex(index);
}

} // namespace

QWidget* QVSettingsWindowController::buildGeneralPane() {
    QWidget* pane = paneWidget(u"general"_s);
    auto* form = new QFormLayout(pane);
    m_controls.openAtLogin = new QCheckBox(tr("Open at login"), pane);
    m_controls.ignoreSmallVideos = new QCheckBox(tr("Ignore small videos"), pane);
    m_controls.confirmBeforeDeleting = new QCheckBox(tr("Confirm before deleting"), pane);
    m_controls.preferredDownloadQuality = new QComboBox(pane);
    // The tags run from 1 to 3, so row 0 carries tag 1. A quality without a name would still get a
    // row, with a blank title, which keeps its tag selectable.
    for (qint64 quality = 1; quality <= 3; ++quality)
        m_controls.preferredDownloadQuality->addItem(QVTraitsParser::stringWithQuality(quality).value_or(QString()),
                                                     int(quality));
    form->addRow(m_controls.openAtLogin);
    form->addRow(m_controls.ignoreSmallVideos);
    form->addRow(m_controls.confirmBeforeDeleting);
    form->addRow(tr("Preferred download quality:"), m_controls.preferredDownloadQuality);

    // The check boxes are connected through clicked, which setChecked does not emit. loadControls
    // can therefore set them from the stored settings without writing those settings back or
    // running openAtLoginClicked.
    connect(m_controls.openAtLogin, &QCheckBox::clicked, this, &QVSettingsWindowController::openAtLoginClicked);
    connect(m_controls.ignoreSmallVideos, &QCheckBox::clicked, this,
            [this](bool on) { updateSettingWithName(QVSettingsKey::IgnoreSmallVideos, on); });
    connect(m_controls.confirmBeforeDeleting, &QCheckBox::clicked, this,
            [this](bool on) { updateSettingWithName(QVSettingsKey::ConfirmBeforeDeleting, on); });
    // The activated signal comes only from a choice by the user, so selectTag moving the index
    // while loading does not store anything.
    connect(m_controls.preferredDownloadQuality, &QComboBox::activated, this, [this] {
        m_services.settings->setInteger(m_controls.preferredDownloadQuality->currentData().toInt(),
                                        QString(QVSettingsKey::PreferredVideoDownloadQuality));
    });
    return pane;
}

QWidget* QVSettingsWindowController::buildFoldersPane() {
    QWidget* pane = paneWidget(u"folders"_s);
    auto* layout = new QVBoxLayout(pane);
    layout->addWidget(new QLabel(tr("Folders searched for videos:"), pane));
    // The model belongs to the controller, not to the pane, because a view does not take ownership
    // of the model it is given.
    m_foldersModel = new QStandardItemModel(this);
    m_controls.folders = new QTableView(pane);
    m_controls.folders->setModel(m_foldersModel);
    m_controls.folders->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_controls.folders->setSelectionMode(QAbstractItemView::SingleSelection);
    m_controls.folders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_controls.folders->horizontalHeader()->hide();
    // The header is hidden but still governs column widths, so this makes the last column fill the
    // table.
    m_controls.folders->horizontalHeader()->setStretchLastSection(true);
    m_controls.folders->verticalHeader()->hide();
    m_controls.folders->setMinimumHeight(180);
    layout->addWidget(m_controls.folders);
    m_controls.addFolder = toolButton(u"+"_s, tr("Add Folder"), pane);
    m_controls.removeFolder = toolButton(u"\u2212"_s, tr("Remove Folder"), pane);
    layout->addLayout(addRemoveRow(m_controls.addFolder, m_controls.removeFolder));
    connect(m_controls.addFolder, &QToolButton::clicked, this, &QVSettingsWindowController::foldersAddClicked);
    connect(m_controls.removeFolder, &QToolButton::clicked, this, &QVSettingsWindowController::foldersRemoveClicked);
    // setModel gives the view a new selection model, so this connection has to come after it; made
    // earlier, it would listen to an object the view no longer uses. The remove button then
    // follows the selection, going off again when the last selected row is deselected.
    connect(m_controls.folders->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        m_controls.removeFolder->setEnabled(m_controls.folders->selectionModel()->hasSelection());
    });
    return pane;
}

QWidget* QVSettingsWindowController::buildTVShowsPane() {
    QWidget* pane = paneWidget(u"tv"_s);
    auto* form = new QFormLayout(pane);
    m_controls.seasonSorting = new QComboBox(pane);
    m_controls.episodeSorting = new QComboBox(pane);
    // Both boxes offer the same two sorting types, with tags 0 and 1, and differ only in the
    // setting their handlers write.
    for (QComboBox* popUp : {m_controls.seasonSorting, m_controls.episodeSorting})
        fillPopUp(popUp, {{QVSettingsManager::stringWithTimeSortingType(0).value_or(QString()), 0},
                          {QVSettingsManager::stringWithTimeSortingType(1).value_or(QString()), 1}});
    form->addRow(tr("Show seasons:"), m_controls.seasonSorting);
    form->addRow(tr("Show episodes:"), m_controls.episodeSorting);
    connect(m_controls.seasonSorting, &QComboBox::activated, this, [this] {
        m_services.settings->setInteger(m_controls.seasonSorting->currentData().toInt(),
                                        QString(QVSettingsKey::SeasonSorting));
    });
    connect(m_controls.episodeSorting, &QComboBox::activated, this, [this] {
        m_services.settings->setInteger(m_controls.episodeSorting->currentData().toInt(),
                                        QString(QVSettingsKey::EpisodeSorting));
    });
    return pane;
}

QWidget* QVSettingsWindowController::buildSubtitlesPane() {
    QWidget* pane = paneWidget(u"subtitles"_s);
    auto* layout = new QVBoxLayout(pane);
    m_controls.automaticSubtitles = new QCheckBox(tr("Automatically search for subtitles"), pane);
    layout->addWidget(m_controls.automaticSubtitles);
    layout->addWidget(new QLabel(tr("Preferred languages (drag to reorder):"), pane));
    m_languagesModel = new QVLanguagesModel(this);
    // Receives the complete list of languages after a move and stores it as the new order. The
    // model is a child of the controller, so the captured pointer stays valid for as long as the
    // handler can be called.
    m_languagesModel->setMoveHandler([this](const QStringList& languages) {
        m_services.settings->setValue(languages, QString(QVSettingsKey::SubtitlesLanguages));
    });
    m_controls.languages = new QListView(pane);
    m_controls.languages->setModel(m_languagesModel);
    m_controls.languages->setSelectionMode(QAbstractItemView::SingleSelection);
    // Internal move limits drags to rows of this list. With overwrite mode off, a drop goes
    // between rows instead of replacing the row under the pointer, which is the "above row" target
    // that the rules for dropping a language work with.
    m_controls.languages->setDragDropMode(QAbstractItemView::InternalMove);
    m_controls.languages->setDefaultDropAction(Qt::MoveAction);
    m_controls.languages->setDragDropOverwriteMode(false);
    m_controls.languages->setDropIndicatorShown(true);
    m_controls.languages->setMinimumHeight(160);
    layout->addWidget(m_controls.languages);
    m_controls.addLanguage = toolButton(u"+"_s, tr("Add Language"), pane);
    m_controls.removeLanguage = toolButton(u"\u2212"_s, tr("Remove Language"), pane);
    layout->addLayout(addRemoveRow(m_controls.addLanguage, m_controls.removeLanguage));
    // The setting is written before the view is refreshed, so whatever the refresh reads is
    // already the new state.
    connect(m_controls.automaticSubtitles, &QCheckBox::clicked, this, [this](bool on) {
        updateSettingWithName(QVSettingsKey::AutomaticallySearchSubtitles, on);
        updateSubtitlesView();
    });
    connect(m_controls.addLanguage, &QToolButton::clicked, this, &QVSettingsWindowController::languagesAddClicked);
    connect(m_controls.removeLanguage, &QToolButton::clicked, this, &QVSettingsWindowController::languagesRemoveClicked);
    // Selecting another language goes through the same refresh as the check box, so one method
    // decides the state of the pane for both events. As with the folders, the selection model
    // exists in its final form only after setModel.
    connect(m_controls.languages->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateSubtitlesView(); });
    return pane;
}

QWidget* QVSettingsWindowController::buildTorrentPane() {
    QWidget* pane = paneWidget(u"torrent"_s);
    auto* layout = new QVBoxLayout(pane);
    m_controls.torrentAsk = new QCheckBox(tr("Ask before opening torrents"), pane);
    layout->addWidget(m_controls.torrentAsk);
    auto* cacheRow = new QHBoxLayout;
    cacheRow->addWidget(new QLabel(tr("Maximum cache size:"), pane));
    m_controls.maxCacheSize = new QLineEdit(pane);
    // The validator accepts 0 to 999999, wider than the stepper's range, so numbers such as 0 or
    // 5000 can be typed. QVSettingsRules::maxCacheBytesForTyped is the rule that brings such a
    // value into range. The field owns the validator.
    m_controls.maxCacheSize->setValidator(new QIntValidator(0, 999999, m_controls.maxCacheSize));
    m_controls.maxCacheSize->setFixedWidth(70);
    m_controls.maxCacheSize->setAccessibleName(tr("Maximum cache size in GB"));
    // Arrows only: the field beside it shows the number (a spin box squeezed to its arrows
    // showed a clipped sliver of digits, and took typing that nobody could see).
    m_controls.maxCacheSizeStepper = new QVStepper(pane);
    m_controls.maxCacheSizeStepper->setRange(int(QVSettingsRules::MinimumCacheGibibytes),
                                             int(QVSettingsRules::MaximumCacheGibibytes));
    m_controls.maxCacheSizeStepper->setFixedHeight(m_controls.maxCacheSize->sizeHint().height());
    m_controls.maxCacheSizeStepper->setAccessibleName(tr("Maximum cache size stepper"));
    cacheRow->addWidget(m_controls.maxCacheSize);
    cacheRow->addWidget(m_controls.maxCacheSizeStepper);
    cacheRow->addWidget(new QLabel(tr("GB"), pane));
    cacheRow->addStretch();
    m_controls.cacheSize = new QLabel(pane);
    m_controls.clearCache = new QToolButton(pane);
    m_controls.clearCache->setText(tr("Clear Cache"));
    // Because a click moves the focus here, a number being typed in the size field is finished,
    // and its editingFinished handler runs, before the button's own clicked signal.
    m_controls.clearCache->setFocusPolicy(Qt::StrongFocus);
    cacheRow->addWidget(new QLabel(tr("In use:"), pane));
    cacheRow->addWidget(m_controls.cacheSize);
    cacheRow->addWidget(m_controls.clearCache);
    layout->addLayout(cacheRow);
    layout->addWidget(new QLabel(tr("Torrent search sites:"), pane));
    m_controls.sites = new QTableWidget(0, 2, pane);
    m_controls.sites->setHorizontalHeaderLabels({tr("Site"), tr("Status")});
    // Marks the status column with an untranslated word, so it can be recognised whatever language
    // its title is in. The header item exists only once the labels have been set, so this must
    // follow them.
    m_controls.sites->horizontalHeaderItem(1)->setData(Qt::UserRole, u"status"_s);
    m_controls.sites->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The status column keeps its 60 pixels while the site column takes the remaining width.
    m_controls.sites->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_controls.sites->setColumnWidth(1, 60);
    m_controls.sites->verticalHeader()->hide();
    m_controls.sites->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_controls.sites->setSelectionMode(QAbstractItemView::SingleSelection);
    m_controls.sites->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_controls.sites->setMinimumHeight(150);
    layout->addWidget(m_controls.sites);
    m_controls.addSite = toolButton(u"+"_s, tr("Add Site"), pane);
    m_controls.removeSite = toolButton(u"\u2212"_s, tr("Remove Site"), pane);
    layout->addLayout(addRemoveRow(m_controls.addSite, m_controls.removeSite));

    connect(m_controls.torrentAsk, &QCheckBox::clicked, this,
            [this](bool on) { updateSettingWithName(QVSettingsKey::AskForOpeningTorrent, on); });
    // Emitted on Return or when the field loses the focus, not on every keystroke, so a half-typed
    // number such as the 1 of 100 is not acted on.
    connect(m_controls.maxCacheSize, &QLineEdit::editingFinished, this,
            &QVSettingsWindowController::torrentMaxCacheSizeChanged);
    // setText does not emit editingFinished, so the handler is called by hand. The text has to be
    // set first: both ways of changing the size then share one path that starts with the number
    // already in the field.
    connect(m_controls.maxCacheSizeStepper, &QVStepper::valueChanged, this, [this](int value) {
        m_controls.maxCacheSize->setText(QString::number(value));
        torrentMaxCacheSizeChanged();
    });
    connect(m_controls.clearCache, &QToolButton::clicked, this, &QVSettingsWindowController::torrentClearCacheClicked);
    connect(m_controls.addSite, &QToolButton::clicked, this, &QVSettingsWindowController::sitesAddClicked);
    connect(m_controls.removeSite, &QToolButton::clicked, this, &QVSettingsWindowController::sitesRemoveClicked);
    // The site buttons have their own update method, called on every change of selection, in place
    // of the direct enabling used for folders.
    connect(m_controls.sites->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateSiteButtons(); });
    return pane;
}

// Fills the controls of all five panes from the settings and services. Every pane must have been
// built before, since the control and model pointers are used without a check. It can run again to
// refresh the window, because setting check boxes and pop-ups here triggers none of their save
// handlers.
void QVSettingsWindowController::loadControls() {
    // The callback is tested before it is called, so when none is set the box is simply unchecked.
    m_controls.openAtLogin->setChecked(m_services.isOpenAtLoginEnabled && m_services.isOpenAtLoginEnabled());
    m_controls.ignoreSmallVideos->setChecked(checkboxStateWithSettingName(QVSettingsKey::IgnoreSmallVideos));
    m_controls.confirmBeforeDeleting->setChecked(checkboxStateWithSettingName(QVSettingsKey::ConfirmBeforeDeleting));
    m_controls.torrentAsk->setChecked(checkboxStateWithSettingName(QVSettingsKey::AskForOpeningTorrent));
    selectTag(m_controls.preferredDownloadQuality,
              m_services.settings->integerForSetting(QString(QVSettingsKey::PreferredVideoDownloadQuality)));
    selectTag(m_controls.seasonSorting, m_services.settings->integerForSetting(QString(QVSettingsKey::SeasonSorting)));
    selectTag(m_controls.episodeSorting, m_services.settings->integerForSetting(QString(QVSettingsKey::EpisodeSorting)));
    // The sorted list is brought up to date before the table is reloaded, so that the rows can be
    // built from the current folders.
    updateSortedVideoFolders();
    reloadFolders();
    // Remove starts disabled; the selection handler from buildFoldersPane enables it once a row is
    // selected.
    m_controls.removeFolder->setEnabled(false);
    // The model gets its languages before the refresh below, so the pane's state is worked out
    // with the list in place.
    m_languagesModel->setLanguages(preferredLanguages());
    updateSubtitlesView();
    reloadSites();
    m_controls.removeSite->setEnabled(false);
    updateMaxCacheSize();
    updateCacheSize();
}
