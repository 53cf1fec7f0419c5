#pragma once
// What the libraries registry needs of the UPnP control point and of the media-server
// files sources, behind one interface that the casting layer plugs in at start-up.
// Until then there is none, and no media server appears. Devices are opaque and
// compared by identity. Called on the main thread; observers are told on the main
// queue and the files source completes on the main thread.

#include "libraries/QVFilesSourceProtocol.h"

#include <QList>

#include <functional>
#include <memory>

class QVLibrariesUPnP {
public:
    using Device = std::shared_ptr<void>;

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void didFindDevice(const Device& device) = 0;
        virtual void didRemoveDevice(const Device& device) = 0;
    };

    virtual ~QVLibrariesUPnP() = default;

    // The devices found so far, in the order found.
    virtual QList<Device> devices() const = 0;
    // Observers are held weakly, each at most once.
    virtual void addObserver(const std::weak_ptr<Observer>& observer) = 0;
    virtual void removeObserver(const Observer* observer) = 0;
    virtual void startDiscoveringDevices() = 0;
    virtual bool isMediaServer(const Device& device) const = 0;
    // Builds the files source of a media server (library type 3, remote).
    virtual void filesSourceWithDevice(const Device& device,
                                       std::function<void(std::shared_ptr<QVFilesSourceProtocol>)> completion) = 0;
    // The device a media-server files source was made from; null for any other source.
    virtual Device deviceOfSource(const QVFilesSourceProtocol& source) const = 0;
    // 10 shows debug lines and above, 40 errors only.
    virtual void setLogLevel(int level) = 0;
};
