// qvwidgets: the shared controls tried as a user would.
//
//   qvwidgets icons --colour C [--scale S] --out DIR [--sheet FILE]
//       writes the drawn icons as PNGs named by their operations (and all of them side
//       by side in FILE)
//   qvwidgets spinner [--lines N] [--size PX] --progress P --out FILE
//       writes the determinate spinner at progress P (as strtod reads it, "nan" too);
//       exits 2 with the indicator's reason for a value it refuses
//   qvwidgets languages [--locale L] CODE...
//       prints "code<TAB>name" rows in the languages sheet's order
//   qvwidgets gallery [--avatar URL] [--print-geometry]
//       opens a title-bar window with every shell control and prints what it hears
//
// Exit status: 0 done, 1 failed, 2 bad arguments.

#include "bench/qvwidgets/QVWidgetsCommands.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

using namespace Qt::StringLiterals;

namespace {

struct Entry {
    const char* name;
    // Whether it shows windows; the others draw offscreen.
    bool onScreen;
    qvwidgets::Command run;
};

const Entry kCommands[] = {
    {"icons", false, qvwidgets::icons},
    {"spinner", false, qvwidgets::spinner},
    {"languages", false, qvwidgets::languages},
    {"gallery", true, qvwidgets::gallery},
};

int usage() {
    std::fputs("usage: qvwidgets icons --colour C [--scale S] --out DIR [--sheet FILE]\n"
               "       qvwidgets spinner [--lines N] [--size PX] --progress P --out FILE\n"
               "       qvwidgets languages [--locale L] CODE...\n"
               "       qvwidgets gallery [--avatar URL] [--print-geometry]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const Entry* entry = nullptr;
    for (const Entry& candidate : kCommands)
        if (std::strcmp(argv[1], candidate.name) == 0)
            entry = &candidate;
    if (!entry)
        return usage();
    if (!entry->onScreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments().mid(2);
    return entry->run(arguments);
}
