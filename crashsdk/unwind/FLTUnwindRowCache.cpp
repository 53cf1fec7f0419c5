// Compact unwind rows and their process-wide cache: sets of sequence-guarded slots, by
// hashed PC.
#include "crashsdk/unwind/FLTUnwindRowCache.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <cstring>

namespace {

// Thirteen words: 8 bytes of header and twelve 8-byte rules make 104 bytes. With the three words
// before it, the row fills the 128 bytes of a slot exactly, so a larger FLTUnwindRow trips the
// assertion below.
constexpr int rowWords = int(sizeof(FLTUnwindRow) + 7) / 8;

// Two cache lines: the sequence, the key and the row.
struct alignas(64) Slot {
    uint64_t sequence; // odd while a writer writes
    uint64_t pc;
    uint64_t generation;
    uint64_t row[rowWords];
};
static_assert(sizeof(Slot) == 128);

// Four slots per PC: return addresses whose hashes meet (a few dozen in a walk) do not
// push each other out walk after walk.
constexpr int ways = 4;
// 512 / 4 = 128 sets. setIndex masks with sets - 1, which reaches every set only while this is a
// power of two.
constexpr int sets = FLTUnwindRowCacheSize / ways;
static_assert((sets & (sets - 1)) == 0);

Slot slots[sets][ways];
uint32_t nextVictim[sets]; // round robin per set

// The multiplication spreads nearby addresses. The index comes from bit 32 of the product upwards,
// since the low bits depend only on the low bits of `pc`.
size_t setIndex(uint64_t pc) {
    return size_t((pc * 0x9E3779B97F4A7C15ull) >> 32) & (sets - 1);
}

uint64_t load(const uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void store(uint64_t* word, uint64_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

// Makes the slot's sequence odd; false (nothing to undo) when another writer holds it.
bool beginWrite(Slot& slot, uint64_t* sequence) {
    *sequence = __atomic_load_n(&slot.sequence, __ATOMIC_RELAXED);
    // An odd number means a writer is inside. The exchange also fails when another writer claims
    // the slot between the load and here, so at most one gets it.
    if ((*sequence & 1) ||
        !__atomic_compare_exchange_n(&slot.sequence, sequence, *sequence + 1, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED))
        return false;
    // Keeps the writes that follow from becoming visible before the odd number; without it a
    // reader could copy new words and still see the old even number twice.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    return true;
}

// From 4, beginWrite makes 5 and this makes 6: even again, yet different from what a reader saw
// before. The release order publishes the row's words before the number.
void endWrite(Slot& slot, uint64_t sequence) {
    __atomic_store_n(&slot.sequence, sequence + 2, __ATOMIC_RELEASE);
}

// The slot that holds `pc` already, else one of a past generation, else the next in turn.
Slot& victim(size_t index, uint64_t pc, uint64_t generation) {
    // Only a choice, made without a claim: the slot may change before beginWrite takes it.
    // Never-used and cleared slots carry generation 0, so they count as past ones.
    Slot* set = slots[index];
    for (int way = 0; way < ways; ++way)
        if (load(&set[way].pc) == pc)
            return set[way];
    for (int way = 0; way < ways; ++way)
        if (load(&set[way].generation) != generation)
            return set[way];
    return set[__atomic_fetch_add(&nextVictim[index], 1u, __ATOMIC_RELAXED) % ways];
}

bool fitsInt32(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

} // namespace

bool FLTUnwindRowMake(const FLTDwarfState* state, bool signalFrame, FLTUnwindRow* row) {
    // Clears the padding too, as the cache copies the row as whole words.
    std::memset(static_cast<void*>(row), 0, sizeof(*row));
    if (state->cfaRegister >= FLTDwarfRegisterCount || state->cfaExpression || !fitsInt32(state->cfaOffset))
        return false;
    row->cfaRegister = uint8_t(state->cfaRegister);
    row->cfaOffset = int32_t(state->cfaOffset);
    row->signalFrame = signalFrame;
    for (uint64_t number = 0; number < FLTDwarfRegisterCount; ++number) {
        const FLTDwarfRegisterRule& rule = state->registers[number];
        switch (rule.location) {
        case FLTDwarfRegisterUnchanged:
            continue;
        case FLTDwarfRegisterAtCFAOffset:
        case FLTDwarfRegisterCFAOffset:
        case FLTDwarfRegisterInRegister:
        case FLTDwarfRegisterUndefined:
            // The value is unsigned but holds signed offsets: 0xFFFFFFFFFFFFFFF0 is read as -16
            // and fits. A thirteenth rule, or an offset beyond 32 bits, leaves the state without a
            // compact form.
            if (row->count == FLTUnwindRowMaxRules || !fitsInt32(int64_t(rule.value)))
                return false;
            row->rules[row->count++] = {uint8_t(number), uint8_t(rule.location), int32_t(int64_t(rule.value))};
            continue;
        default:
            return false;
        }
    }
    return true;
}

bool FLTUnwindRowApply(const FLTUnwindRow* row, FLTUnwindContext* cursor) {
    uint8_t numbers[FLTUnwindRowMaxRules];
    FLTDwarfRegisterRule rules[FLTUnwindRowMaxRules];
    for (int i = 0; i < row->count; ++i) {
        numbers[i] = row->rules[i].number;
        rules[i] = {row->rules[i].location, uint64_t(int64_t(row->rules[i].value)), nullptr};
    }
    // Computed before the rules are assigned, because the same context is both source and
    // destination. Sign extension lets a negative offset subtract through unsigned wrap-around.
    const uint64_t cfa = FLTDwarfUnwindGetRegisterValue(&cursor->context, row->cfaRegister) + uint64_t(int64_t(row->cfaOffset));
    if (!FLTDwarfUnwindAssignRules(numbers, rules, row->count, &cursor->context, cfa, &cursor->context,
                                   &cursor->memory)) {
        FLTSDKLog("%s: Error: Unable to assign DWARF registers\n", "FLTDwarfUnwindComputeRegisters");
        return false;
    }
    cursor->exactPC = row->signalFrame != 0;
    return true;
}

bool FLTUnwindRowCacheFind(uint64_t pc, uint64_t generation, FLTUnwindRow* row) {
    // Zeroed and cleared slots hold generation 0, so a search for it would match empty rows.
    if (generation == 0)
        return false;
    for (Slot& slot : slots[setIndex(pc)]) {
        const uint64_t before = __atomic_load_n(&slot.sequence, __ATOMIC_ACQUIRE);
        if ((before & 1) || load(&slot.pc) != pc || load(&slot.generation) != generation)
            continue;
        uint64_t words[rowWords];
        for (int i = 0; i < rowWords; ++i)
            words[i] = load(&slot.row[i]);
        // Keeps the word loads above ahead of the second look at the sequence; otherwise a torn
        // copy could pass as whole.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&slot.sequence, __ATOMIC_RELAXED) != before)
            return false; // a writer came meanwhile: a miss, which the caller fills
        std::memcpy(static_cast<void*>(row), words, sizeof(*row));
        return row->count <= FLTUnwindRowMaxRules;
    }
    return false;
}

void FLTUnwindRowCacheStore(uint64_t pc, uint64_t generation, const FLTUnwindRow* row) {
    if (generation == 0)
        return;
    uint64_t words[rowWords] = {};
    std::memcpy(words, static_cast<const void*>(row), sizeof(*row));
    Slot& slot = victim(setIndex(pc), pc, generation);
    uint64_t sequence = 0;
    if (!beginWrite(slot, &sequence))
        return;
    store(&slot.pc, pc);
    store(&slot.generation, generation);
    for (int i = 0; i < rowWords; ++i)
        store(&slot.row[i], words[i]);
    endWrite(slot, sequence);
}

// Resetting the generation is enough to make a row unfindable; its PC and words stay until victim
// hands the slot out again.
void FLTUnwindRowCacheClear() {
    for (Slot(&set)[ways] : slots)
        for (Slot& slot : set) {
            uint64_t sequence = 0;
            if (!beginWrite(slot, &sequence))
                continue;
            store(&slot.generation, 0);
            endWrite(slot, sequence);
        }
}
