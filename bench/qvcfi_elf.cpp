// qvcfi on ELF files: the .eh_frame records run through the crash kit's interpreter.
#include "bench/qvcfi.h"

#include "crashsdk/reports/FLTElfSymbols.h"
#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include <QList>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>


namespace qvcfi {

namespace {

// Finds .eh_frame in the raw file bytes and reads its records in place, without loading or
// relocating the file. forEachFDE hands each FDE's in-memory address to a callback, and runFDE
// turns that address into a row by running the CIE's instructions and then the FDE's. checkElf
// does this over whole ranges and also evaluates the CFA, while printRow stops at one address and
// prints the row. In-memory and link-time addresses both occur, and the distance between the
// section's data and its file address converts one into the other.
struct Section {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t address = 0; // its file (link-time) address
};

std::optional<Section> ehFrame(const QByteArray& file) {
    const std::optional<FLTElfSection> section = FLTElfFindSection(file, ".eh_frame");
    if (!section)
        return std::nullopt;
    // Borrows from `file`: the Section is valid only while that byte array lives unchanged.
    return Section{reinterpret_cast<const uint8_t*>(file.constData()) + section->offset, section->size,
                   section->address};
}

// Calls `block` with the in-memory address of every FDE of the section.
void forEachFDE(const Section& section, const std::function<void(uint64_t)>& block) {
    for (uint64_t offset = 0; offset + 8 <= section.size;) {
        uint32_t length = 0;
        std::memcpy(&length, section.data + offset, 4);
        // The length leaves out its own four bytes. Zero is the terminator, 0xFFFFFFFF announces
        // the 64-bit form, which is not walked, and a record running past the section also ends
        // the walk. The loop condition keeps the subtraction from wrapping.
        if (length == 0 || length == 0xFFFFFFFF || length > section.size - offset - 4)
            break;
        uint32_t id = 0;
        std::memcpy(&id, section.data + offset + 4, 4);
        // In .eh_frame a zero id marks a CIE; an FDE has the nonzero distance back to its CIE
        // here.
        if (id != 0)
            block(uint64_t(uintptr_t(section.data + offset)));
        // A length of 0x14 makes a 24-byte record.
        offset += 4 + uint64_t(length);
    }
}

// Registers all pointing into the middle of a zeroed buffer.
FLTThreadContext zeroedRegisters() {
    // Static, so the addresses put in the registers outlive the call. The 65536 words are 512 KiB,
    // leaving 256 KiB of zeros on either side for CFA offsets of either sign.
    static std::vector<uint64_t> buffer(1 << 16);
    FLTThreadContext context{};
    for (greg_t& value : context.gregs)
        value = greg_t(uintptr_t(buffer.data() + buffer.size() / 2));
    return context;
}

// The opcode that stops an expression, or -1 when it runs to a result.
int failingExpressionOpcode(const FLTDwarfState& state, const FLTThreadContext& context) {
    FLTDwarfExpressionMachine machine;
    // 0x100 lies above every one-byte opcode, so it stands for a failure outside a single step: in
    // the setup here, or in fetching the result below.
    if (!FLTDwarfExpressionMachineInit(&machine, state.cfaExpression, state.cfaExpressionLimit, &context, 0) ||
        !FLTDwarfExpressionMachinePrepareForExecution(&machine))
        return 0x100;
    while (!FLTDwarfExpressionMachineIsFinished(&machine)) {
        // Read before the step, while the reader still stands on the opcode about to run.
        const int opcode = *machine.reader.position;
        if (!FLTDwarfExpressionMachineExecuteNextOpcode(&machine))
            return opcode;
    }
    uint64_t result = 0;
    return FLTDwarfExpressionMachineGetResult(&machine, &result) ? -1 : 0x100;
}

struct Row {
    FLTDwarfState state;
    uint64_t begin = 0;
    bool ok = false;
    QString failure;
};

// The row of the FDE at `fde` that holds at `offset` bytes into it (its end: all rows).
Row runFDE(uint64_t fde, int64_t offset) {
    Row row;
    static FLTDwarfCFIRecord record;
    if (!FLTDwarfParseFDEAndCIE(&record, fde)) {
        row.failure = QStringLiteral("parse");
        return row;
    }
    row.begin = record.fde.pcBegin;
    if (!FLTDwarfInstructionsEnumerate(record.cie.instructions, &record.cie, &row.state, INT64_MAX, nullptr)) {
        row.failure = QStringLiteral("CIE DW_CFA 0x%1").arg(row.state.failedOpcode, 2, 16, QLatin1Char('0'));
        return row;
    }
    // The rules the CIE leaves are what DW_CFA_restore goes back to. They need a copy because the
    // next run changes row.state.
    const FLTDwarfState initial = row.state;
    // checkElf's -1 selects the whole pcRange; offset 0 from printRow becomes target 1, offset 5
    // becomes 6.
    const int64_t target = offset < 0 ? int64_t(record.fde.pcRange) : offset + 1;
    if (!FLTDwarfInstructionsEnumerate(record.fde.instructions, &record.cie, &row.state, target, &initial)) {
        row.failure = QStringLiteral("DW_CFA 0x%1").arg(row.state.failedOpcode, 2, 16, QLatin1Char('0'));
        return row;
    }
    row.ok = true;
    return row;
}

// Indexed by DWARF register number, whose x86-64 order puts rdx and rcx before rbx; 16 is the
// return address.
const char* const registerNames[] = {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8",
                                     "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "ra"};

// "c" means saved in memory at CFA+N, "v" means the value is CFA+N itself. The offset is stored
// unsigned, so 0xFFFFFFFFFFFFFFF0 reads back as -16 and gives "c-16".
QString ruleText(const FLTDwarfRegisterRule& rule) {
    const auto signedText = [](uint64_t value) {
        const int64_t v = int64_t(value);
        return (v < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QString::number(v < 0 ? -v : v);
    };
    switch (rule.location) {
    case FLTDwarfRegisterAtCFAOffset: return QStringLiteral("c") + signedText(rule.value);
    case FLTDwarfRegisterCFAOffset: return QStringLiteral("v") + signedText(rule.value);
    case FLTDwarfRegisterInRegister: return QString::fromLatin1(registerNames[rule.value % 17]);
    case FLTDwarfRegisterAtExpression: return QStringLiteral("exp");
    case FLTDwarfRegisterIsExpression: return QStringLiteral("vexp");
    default: return QStringLiteral("u");
    }
}

} // namespace

int checkElf(const QByteArray& file) {
    const std::optional<Section> section = ehFrame(file);
    if (!section) {
        std::fprintf(stderr, "qvcfi: no .eh_frame section\n");
        return 1;
    }
    const FLTThreadContext context = zeroedRegisters();
    int count = 0;
    QStringList failures;
    forEachFDE(*section, [&](uint64_t fde) {
        ++count;
        Row row = runFDE(fde, -1);
        uint64_t cfa = 0;
        if (row.ok && !FLTDwarfGetCFA(&row.state, &context, &cfa)) {
            const int opcode = failingExpressionOpcode(row.state, context);
            row.failure = QStringLiteral("DW_OP 0x%1").arg(opcode, 2, 16, QLatin1Char('0'));
            row.ok = false;
        }
        if (!row.ok)
            failures.append(QStringLiteral("FDE at 0x%1 for 0x%2: %3")
                                .arg(fde - uint64_t(uintptr_t(section->data)), 0, 16)
                                .arg(row.begin - uint64_t(uintptr_t(section->data)) + section->address, 0, 16)
                                .arg(row.failure));
    });
    std::printf("FDEs %d failed %d\n", count, int(failures.size()));
    for (const QString& failure : failures)
        std::printf("%s\n", qPrintable(failure));
    // Failing FDEs show only in the printed text; the status is 1 just for a missing section.
    return 0;
}

int printRow(const QByteArray& file, uint64_t address) {
    const std::optional<Section> section = ehFrame(file);
    if (!section)
        return 1;
    // In-memory minus link-time address. With data at 0x7f0000002000 and a section address of
    // 0x2000 it is 0x7f0000000000, so a pcBegin of 0x7f0000001100 becomes 0x1100.
    const uint64_t slide = uint64_t(uintptr_t(section->data)) - section->address;
    int found = 0;
    forEachFDE(*section, [&](uint64_t fde) {
        static FLTDwarfCFIRecord record;
        // forEachFDE cannot be stopped early, so `found` turns the remaining calls into no-ops and
        // the first match wins.
        if (found || !FLTDwarfParseFDEAndCIE(&record, fde))
            return;
        const uint64_t begin = record.fde.pcBegin - slide;
        // The range is half open: begin 0x1000 with range 0x20 covers 0x1000 to 0x101f. Testing
        // address < begin first keeps the subtraction from wrapping.
        if (address < begin || address - begin >= record.fde.pcRange)
            return;
        // Set before the run, so that a failing row is not also reported as "no FDE".
        found = 1;
        const Row row = runFDE(fde, int64_t(address - begin));
        if (!row.ok) {
            std::printf("failed %s\n", qPrintable(row.failure));
            return;
        }
        const FLTDwarfState& s = row.state;
        if (s.cfaRegister == FLTDwarfCFAExpressionRegister)
            std::printf("cfa exp\n");
        else
            std::printf("cfa %s%+lld\n", registerNames[s.cfaRegister % 17], static_cast<long long>(s.cfaOffset));
        for (int i = 0; i < 17; ++i)
            if (s.registers[i].location != FLTDwarfRegisterUnchanged)
                std::printf("%s %s\n", registerNames[i], qPrintable(ruleText(s.registers[i])));
    });
    if (!found)
        std::printf("no FDE\n");
    return 0;
}

} // namespace qvcfi
