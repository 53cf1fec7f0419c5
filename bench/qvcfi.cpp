// qvcfi FILE [--at ADDRESS]
//
// An ELF file: runs every FDE of its .eh_frame through the crash kit's call-frame
// interpreter (parse, run to the end of its range, evaluate the CFA with every register
// pointing into a zeroed buffer) and prints "FDEs N failed M", then one line per failure
// with the opcode that stopped it. With --at, prints the row that holds at ADDRESS (a
// file address) instead: "cfa=REG+OFFSET" or "cfa=exp", then "rN=c+OFFSET"-style rules.
// A Mach-O file: prints each function's start offset and compact encoding as the compact
// unwind lookup finds them.
#include "bench/qvcfi.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || (args.size() != 1 && !(args.size() == 3 && args[1] == QStringLiteral("--at")))) {
        std::fprintf(stderr, "usage: qvcfi FILE [--at ADDRESS]\n");
        return 1;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qvcfi: cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    // Kept aligned: records are read in place.
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("\x7f" "ELF")) {
        if (args.size() == 3) {
            bool ok = false;
            const uint64_t address = args[2].toULongLong(&ok, 0);
            return ok ? qvcfi::printRow(bytes, address) : 1;
        }
        return qvcfi::checkElf(bytes);
    }
    return qvcfi::printCompactUnwind(bytes);
}
