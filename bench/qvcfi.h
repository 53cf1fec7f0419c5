#pragma once
// The pieces of qvcfi: an ELF file's FDEs through the call-frame interpreter, one row at
// a file address, and a Mach-O file's compact unwind entries.

#include <QByteArray>

#include <cstdint>

namespace qvcfi {

int checkElf(const QByteArray& file);
int printRow(const QByteArray& file, uint64_t address);
int printCompactUnwind(const QByteArray& file);

} // namespace qvcfi
