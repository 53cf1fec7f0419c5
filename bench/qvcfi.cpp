// qvcfi FILE [--at ADDRESS[,ADDRESS...]]
//
// An ELF file: runs every FDE of its .eh_frame through the crash kit's call-frame
// interpreter (parse, run to the end of its range, evaluate the CFA with every register
// pointing into a zeroed buffer) and prints "FDEs N failed M", then one line per failure
// with the opcode that stopped it. With --at, prints for each ADDRESS (a file address)
// "pc ADDRESS" and the row that holds there: "cfa REG+OFFSET" or "cfa exp", then one line
// per register with a rule, in readelf's words ("rbx c-16", "ra c-8", "rbp exp").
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
        std::fprintf(stderr, "usage: qvcfi FILE [--at ADDRESS[,ADDRESS...]]\n");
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
            for (const QString& text : args[2].split(QLatin1Char(','))) {
                bool ok = false;
                const uint64_t address = text.toULongLong(&ok, 0);
                if (!ok) {
                    std::fprintf(stderr, "qvcfi: not an address: %s\n", qPrintable(text));
                    return 1;
                }
                std::printf("pc 0x%llx\n", static_cast<unsigned long long>(address));
                qvcfi::printRow(bytes, address);
            }
            return 0;
        }
        return qvcfi::checkElf(bytes);
    }
    return qvcfi::printCompactUnwind(bytes);
}
