#pragma once
// Unwind rows kept from one walk to the next, process-wide: the CFA rule and the
// saved-register rules that the tables give at a program counter. A walk meets the same
// return addresses again and again (every thread of a crash parked in the same waits,
// recursion, repeated walks), and a row found once spares the next walk the search
// table, the records and their programs.
//
// A kept row is compact (FLTUnwindRow): the CFA as a register plus an offset, and the
// rules of the registers it moves (an offset from the CFA, a register, undefined); rows
// with expressions point into their record's copy and are computed afresh each time. A
// row belongs to the binary-image table's generation it was found under: a load or
// unload that the table sees makes every kept row stale.
//
// Crash path: static storage, no allocation, no lock. Each slot carries a sequence
// number that a writer makes odd while it writes; a writer that finds a slot busy gives
// up, and a reader that sees the number odd or changed takes it as a miss. A walk
// interrupted by a crash's walk on the same thread thus never waits and never reads a
// torn row. Any thread.

#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include <cstdint>

struct FLTUnwindContext;

constexpr int FLTUnwindRowCacheSize = 512;
// Registers a compact row moves at most (a prologue saves the return address and at
// most the six callee-saved registers).
constexpr int FLTUnwindRowMaxRules = 12;

struct FLTUnwindRow {
    uint8_t cfaRegister;
    uint8_t signalFrame;
    uint8_t count;
    int32_t cfaOffset;
    struct Rule {
        uint8_t number;
        uint8_t location;
        int32_t value;
    } rules[FLTUnwindRowMaxRules]; // in register order
};

// The compact form of `state`; false when it has none.
[[nodiscard]] bool FLTUnwindRowMake(const FLTDwarfState* state, bool signalFrame, FLTUnwindRow* row);
// Applies the row to the cursor as FLTDwarfUnwindApplyRow does.
[[nodiscard]] bool FLTUnwindRowApply(const FLTUnwindRow* row, FLTUnwindContext* cursor);

// The row kept for `pc` under `generation` (never for generation 0).
[[nodiscard]] bool FLTUnwindRowCacheFind(uint64_t pc, uint64_t generation, FLTUnwindRow* row);
// Keeps the row unless its slot is being written.
void FLTUnwindRowCacheStore(uint64_t pc, uint64_t generation, const FLTUnwindRow* row);
void FLTUnwindRowCacheClear();
