#pragma once
// Unwind rows kept from one walk to the next, process-wide: the CFA rule and the
// saved-register rules that the tables give at a program counter. A walk meets the same
// return addresses again and again (every thread of a crash parked in the same waits,
// recursion, repeated walks), and a row found once spares the next walk the search
// table, the records and their programs.
//
// Only rows of plain rules are kept (a register, an offset from the CFA); rows that use
// expressions point into their record's copy and are computed afresh each time. A row
// belongs to the binary-image table's generation it was found under: a load or unload
// that the table sees makes every kept row stale.
//
// Crash path: static storage, no allocation, no lock. Each slot carries a sequence
// number that a writer makes odd while it writes; a writer that finds a slot busy gives
// up, and a reader that sees the number odd or changed takes it as a miss. A walk
// interrupted by a crash's walk on the same thread thus never waits and never reads a
// torn row. Any thread.

#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include <cstdint>

constexpr int FLTUnwindRowCacheSize = 512;

// Whether `state` uses only rules that a kept row can hold.
[[nodiscard]] bool FLTUnwindRowIsCacheable(const FLTDwarfState* state);
// The row kept for `pc` under `generation` (never for generation 0), with its CIE's
// signal-frame mark.
[[nodiscard]] bool FLTUnwindRowCacheFind(uint64_t pc, uint64_t generation, FLTDwarfState* state, bool* signalFrame);
// Keeps the row when it is cacheable and its slot is not being written.
void FLTUnwindRowCacheStore(uint64_t pc, uint64_t generation, const FLTDwarfState* state, bool signalFrame);
void FLTUnwindRowCacheClear();
