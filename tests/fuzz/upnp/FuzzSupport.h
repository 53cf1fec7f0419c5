#pragma once
// Shared set-up of the UPnP fuzz targets: an application object on the fuzzing thread (the
// main queue), a silent kit log.

#include "Netvane/UPNPLog.h"

#include <QCoreApplication>

inline void upnpFuzzSetUp() {
    static int argc = 1;
    static char name[] = "upnp_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
    UPNPSetLogSink([](const QString&, const QString&) {});
    qputenv("QV_UPNP_DISCOVERY", "off");
}
