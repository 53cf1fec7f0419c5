// When NoticeKit's process-wide objects go at the application's end: before the application
// has cleared itself. Their network manager has a thread of its own that may still deliver
// an event while the manager is destroyed; one delivered once the application had cleared
// itself crashed the process on its way out (a segmentation fault in that thread, after
// every test of the process had passed). Exits 0 when the order holds.

#include "NoticeKit/NKEnvironment.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    bool destroyed = false;
    bool applicationThere = false;
    {
        QCoreApplication application(argc, argv);
        QObject::connect(NKRuntime::instance(), &QObject::destroyed, [&] {
            destroyed = true;
            applicationThere = QCoreApplication::instance() != nullptr;
        });
    }
    if (!destroyed) {
        std::fprintf(stderr, "NoticeKit's objects outlived the application\n");
        return 1;
    }
    if (!applicationThere) {
        std::fprintf(stderr, "NoticeKit's objects went after the application had cleared itself: their network "
                             "manager's thread could deliver an event to no application\n");
        return 1;
    }
    return 0;
}
