#pragma once
// The preferences window: a toolbar of five panes (General, Folders, TV Shows,
// Subtitles, BitTorrent), each control writing one setting, open at login through the
// shell, and the BitTorrent pane's cache controls talking to the companion program.
// Switching panes fades the old one out, resizes the window with its top edge kept and
// fades the new one in, unless another switch overtook it. The cache label refreshes
// every second only while the window is exposed on the BitTorrent pane.
// Main thread only.

#include "browse/QVNewTorrentSiteWindowController.h"
#include "browse/QVSettingsServices.h"
#include "core/QVSettingsManager.h" // the notification that opens a pane
#include "widgets/QVLanguagesWindowController.h"

#include <QFileDialog>
#include <QKeyEvent>

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QVStepper;
class QStandardItemModel;
class QTableView;
class QTableWidget;
class QTimer;
class QToolButton;
class QVLanguagesModel;
class QVariantAnimation;

class QVSettingsWindowController : public QMainWindow {
    Q_OBJECT
public:
    struct Pane {
        const char* identifier;
        const char* label;
    };
    // The panes in toolbar order.
    static const Pane Panes[5];
    static constexpr double AnimationSeconds = 0.25;

    explicit QVSettingsWindowController(QVSettingsServices services, QWidget* parent = nullptr);
    ~QVSettingsWindowController() override;

    // An identifier that names no pane does nothing.
    void openTabWithIdentifier(const QString& identifier, bool animated);
    // An index outside 0 to 4 does nothing.
    void showSettingsViewAtIndex(int index, bool animated);
    QString selectedTabIdentifier() const;
    QWidget* currentView() const { return m_currentView; }
    // The pane that is in the window (not one fading in or out).
    QWidget* shownView() const;
    QWidget* paneView(int index) const { return m_panes[index]; }
    QList<QAction*> toolbarItems() const;
    bool isCacheRefreshRunning() const { return m_cacheRefreshTimer != nullptr; }

    // Controls, for the shell's tests and screenshots.
    struct Controls {
        QCheckBox* openAtLogin = nullptr;
        QCheckBox* ignoreSmallVideos = nullptr;
        QCheckBox* confirmBeforeDeleting = nullptr;
        QComboBox* preferredDownloadQuality = nullptr;
        QTableView* folders = nullptr;
        QToolButton* addFolder = nullptr;
        QToolButton* removeFolder = nullptr;
        QComboBox* seasonSorting = nullptr;
        QComboBox* episodeSorting = nullptr;
        QCheckBox* automaticSubtitles = nullptr;
        QListView* languages = nullptr;
        QToolButton* addLanguage = nullptr;
        QToolButton* removeLanguage = nullptr;
        QCheckBox* torrentAsk = nullptr;
        QLineEdit* maxCacheSize = nullptr;
        QVStepper* maxCacheSizeStepper = nullptr;
        QLabel* cacheSize = nullptr;
        QToolButton* clearCache = nullptr;
        QTableWidget* sites = nullptr;
        QToolButton* addSite = nullptr;
        QToolButton* removeSite = nullptr;
    };
    const Controls& controls() const { return m_controls; }
    QStandardItemModel* foldersModel() const { return m_foldersModel; }
    QVLanguagesModel* languagesModel() const { return m_languagesModel; }
    const QStringList& sortedVideoFolders() const { return m_sortedVideoFolders; }

    // The sheets while they are up.
    QVLanguagesWindowController* languagesWindowController() const { return m_languagesWindowController; }
    QVNewTorrentSiteWindowController* newSiteWindowController() const { return m_newSiteWindowController; }
    QFileDialog* folderPanel() const { return m_folderPanel; }

    // Control actions.
    void openAtLoginClicked();
    void foldersAddClicked();
    void foldersRemoveClicked();
    // What the folder panel's OK does: false when the folder was refused.
    bool addVideoFolderWithURL(const QUrl& url);
    bool canAddVideoFolderWithURL(const QUrl& url) const;
    void languagesAddClicked();
    void languagesRemoveClicked();
    void sitesAddClicked();
    void sitesRemoveClicked();
    void torrentMaxCacheSizeChanged();
    void torrentClearCacheClicked();
    void updateCacheSize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildToolbar();
    void buildPanes();
    QWidget* buildGeneralPane();
    QWidget* buildFoldersPane();
    QWidget* buildTVShowsPane();
    QWidget* buildSubtitlesPane();
    QWidget* buildTorrentPane();
    void loadControls();
    void selectToolbarItem(int index);
    void fadeView(QWidget* view, double to, double seconds, std::function<void()> then);
    void finishSwitch(QWidget* view, double seconds);
    // Gives `view`'s first control the keyboard (unless a control of it has it) and hands
    // it the keys typed while the switch ran.
    void focusPane(QWidget* view);
    static QSize paneMinimum(const QWidget* pane);
    void boundContent(const QWidget* from, const QWidget* to);

    bool checkboxStateWithSettingName(QLatin1StringView key) const;
    void updateSettingWithName(QLatin1StringView key, bool on);
    void updateSortedVideoFolders();
    void reloadFolders();
    void updateSubtitlesView();
    QStringList preferredLanguages() const;
    QStringList torrentSearchSites() const;
    void reloadSites();
    void updateSiteButtons();
    void updateMaxCacheSize();
    void updateMaxCacheSizeWithCommand(const QString& command, const QStringList& arguments);
    void updateCacheSizeWithCommand(const QString& command);
    void checkCacheRefreshTimer();
    void checkRefreshTimers() { checkCacheRefreshTimer(); }
    bool isExposed() const;
    void settingChanged(const platform::Notification& notification);

    QVSettingsServices m_services;
    Controls m_controls;
    QWidget* m_panes[5] = {};
    QWidget* m_content = nullptr;
    QPointer<QWidget> m_currentView;
    QActionGroup* m_toolbarGroup = nullptr;
    QStandardItemModel* m_foldersModel = nullptr;
    QVLanguagesModel* m_languagesModel = nullptr;
    QStringList m_sortedVideoFolders;
    QPointer<QVLanguagesWindowController> m_languagesWindowController;
    QPointer<QVNewTorrentSiteWindowController> m_newSiteWindowController;
    QPointer<QFileDialog> m_folderPanel;
    QPointer<QVariantAnimation> m_resizing; // the window's height while a switch runs
    // Keys typed while a switch runs: the content holds the keyboard until the pane is in
    // place, so that they reach the new pane, not the one going.
    std::vector<std::unique_ptr<QKeyEvent>> m_typedAhead;
    bool m_holdingKeys = false;
    QTimer* m_cacheRefreshTimer = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // command replies check it
    platform::NotificationCenter::ObserverToken m_settingsObserver = 0;
};
