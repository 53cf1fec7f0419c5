#pragma once
// The application delegate, for now the least one: it registers the engine's
// start-up defaults, answers the players controller with new player windows, routes
// the controller's alerts to error alerts, gives it the torrent item and the renderers of
// the devices manager, starts the downloads, and tells the controller and the downloads
// when the application quits.
// Main thread only.

#include "playback/QVPlayersControllerDelegate.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QVDevicesManager;
class QVPlayersController;

class AppDelegate : public QVPlayersControllerDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // The engine's start-up arguments, registered (never written) under "VLCParams".
    static const QStringList DefaultVLCParams;
    static void registerDefaults();
    // Registers the second playback engine with the player window.
    static void registerServices();

    // The controller offers the manager's renderers to its players; each addition or removal
    // the manager posts makes it hand them the new list.
    static void connectDevicesManager(QVPlayersController& controller,
                                      const std::shared_ptr<QVDevicesManager>& manager);

    // Becomes the shared players controller's delegate and alert sink.
    void applicationDidFinishLaunching();
    // When set (the program plays the files it was given, with no main window), an
    // alert answered while no other window shows ends the program with status 1.
    void setEndsWhenAnAlertLeavesNoWindow(bool ends) { m_endsWhenAnAlertLeavesNoWindow = ends; }
    // 1 once an answered alert has ended the program, else 0.
    int exitStatus() const { return m_exitStatus; }
    // Shows the controller's alert, watching it as set above.
    void showAlert(const std::optional<QString>& title, const QString& message);
    void applicationWillTerminate();

    // A command-line argument as a URL: an existing path, or anything without a
    // scheme, as a file URL; anything else as it reads.
    [[nodiscard]] static QUrl urlWithArgument(const QString& argument);
    // Opens one argument in a player; false when the controller refuses it.
    bool openArgument(const QString& argument);
    // What the desktop or a second start hands over: each file, in order, as one player.
    void openFiles(const QStringList& paths);
    void openURL(const QUrl& url);
    // File URLs go to openFiles, in order; every other URL to openURL.
    void openURLs(const QList<QUrl>& urls);
    // The open panel: a chosen file joins the desktop's recent files and plays.
    void openDocument();
    void performOpen(const QUrl& url);
    // The open-URL dialog: an accepted address goes to the front of "url-history" and plays.
    void openURLClicked();

    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController& controller) override;
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&,
                                                          const platform::Error&) override {}

private:
    bool m_endsWhenAnAlertLeavesNoWindow = false;
    int m_exitStatus = 0;
};
