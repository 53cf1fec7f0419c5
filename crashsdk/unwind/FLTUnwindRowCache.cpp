// The process-wide cache of unwind rows: sets of sequence-guarded slots, by hashed PC.
#include "crashsdk/unwind/FLTUnwindRowCache.h"

namespace {

// A row as words: the key (pc, generation), the CFA rule, the signal-frame mark, then
// each register's location (a byte each) and value.
enum : int {
    wordPC,
    wordGeneration,
    wordCFAOffset,
    wordCFARegisterAndSignalFrame,
    wordLocations,
    wordValues = wordLocations + int(FLTDwarfRegisterCount + 7) / 8,
    wordCount = wordValues + int(FLTDwarfRegisterCount),
};

struct alignas(64) Slot {
    uint64_t sequence; // odd while a writer writes
    uint64_t words[wordCount];
};

// Four slots per PC: return addresses whose hashes meet (a few dozen in a walk) do not
// push each other out walk after walk.
constexpr int ways = 4;
constexpr int sets = FLTUnwindRowCacheSize / ways;
static_assert((sets & (sets - 1)) == 0);

Slot slots[sets][ways];
uint32_t nextVictim[sets]; // round robin per set

size_t setIndex(uint64_t pc) {
    return size_t((pc * 0x9E3779B97F4A7C15ull) >> 32) & (sets - 1);
}

uint64_t load(const uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void encode(uint64_t pc, uint64_t generation, const FLTDwarfState* state, bool signalFrame, uint64_t* words) {
    words[wordPC] = pc;
    words[wordGeneration] = generation;
    words[wordCFAOffset] = uint64_t(state->cfaOffset);
    words[wordCFARegisterAndSignalFrame] = state->cfaRegister | uint64_t(signalFrame) << 8;
    for (int i = wordLocations; i < wordValues; ++i)
        words[i] = 0;
    for (uint64_t r = 0; r < FLTDwarfRegisterCount; ++r) {
        words[wordLocations + r / 8] |= uint64_t(state->registers[r].location & 0xFF) << (r % 8 * 8);
        words[wordValues + r] = state->registers[r].value;
    }
}

// Field by field, straight from the slot: a whole-state assignment would cost more than
// the rest of a frame's walk.
void decode(const uint64_t* words, FLTDwarfState* state, bool* signalFrame) {
    state->cfaExpression = state->cfaExpressionLimit = nullptr;
    state->failedOpcode = -1;
    state->cfaOffset = int64_t(load(&words[wordCFAOffset]));
    const uint64_t cfaRegisterAndSignalFrame = load(&words[wordCFARegisterAndSignalFrame]);
    state->cfaRegister = cfaRegisterAndSignalFrame & 0xFF;
    *signalFrame = (cfaRegisterAndSignalFrame >> 8 & 1) != 0;
    uint64_t locations = 0;
    for (uint64_t r = 0; r < FLTDwarfRegisterCount; ++r) {
        if (r % 8 == 0)
            locations = load(&words[wordLocations + r / 8]);
        state->registers[r].location = uint32_t(locations >> (r % 8 * 8) & 0xFF);
        state->registers[r].value = load(&words[wordValues + r]);
        state->registers[r].limit = nullptr;
    }
}

// Makes the slot's sequence odd; false (nothing to undo) when another writer holds it.
bool beginWrite(Slot& slot, uint64_t* sequence) {
    *sequence = __atomic_load_n(&slot.sequence, __ATOMIC_RELAXED);
    if ((*sequence & 1) ||
        !__atomic_compare_exchange_n(&slot.sequence, sequence, *sequence + 1, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED))
        return false;
    __atomic_thread_fence(__ATOMIC_RELEASE);
    return true;
}

void endWrite(Slot& slot, uint64_t sequence) {
    __atomic_store_n(&slot.sequence, sequence + 2, __ATOMIC_RELEASE);
}

// The slot that holds `pc` already, else one of a past generation, else the next in turn.
Slot& victim(size_t index, uint64_t pc, uint64_t generation) {
    Slot* set = slots[index];
    for (int way = 0; way < ways; ++way)
        if (load(&set[way].words[wordPC]) == pc)
            return set[way];
    for (int way = 0; way < ways; ++way)
        if (load(&set[way].words[wordGeneration]) != generation)
            return set[way];
    return set[__atomic_fetch_add(&nextVictim[index], 1u, __ATOMIC_RELAXED) % ways];
}

} // namespace

bool FLTUnwindRowIsCacheable(const FLTDwarfState* state) {
    if (state->cfaRegister >= FLTDwarfRegisterCount || state->cfaExpression)
        return false;
    for (const FLTDwarfRegisterRule& rule : state->registers)
        if (rule.location == FLTDwarfRegisterAtExpression || rule.location == FLTDwarfRegisterIsExpression ||
            rule.location > FLTDwarfRegisterUndefined)
            return false;
    return true;
}

bool FLTUnwindRowCacheFind(uint64_t pc, uint64_t generation, FLTDwarfState* state, bool* signalFrame) {
    if (generation == 0)
        return false;
    for (Slot& slot : slots[setIndex(pc)]) {
        const uint64_t before = __atomic_load_n(&slot.sequence, __ATOMIC_ACQUIRE);
        if ((before & 1) || load(&slot.words[wordPC]) != pc || load(&slot.words[wordGeneration]) != generation)
            continue;
        decode(slot.words, state, signalFrame);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        // A writer that came meanwhile leaves `state` torn: a miss, which the caller fills.
        return __atomic_load_n(&slot.sequence, __ATOMIC_RELAXED) == before;
    }
    return false;
}

void FLTUnwindRowCacheStore(uint64_t pc, uint64_t generation, const FLTDwarfState* state, bool signalFrame) {
    if (generation == 0 || !FLTUnwindRowIsCacheable(state))
        return;
    uint64_t words[wordCount];
    encode(pc, generation, state, signalFrame, words);
    Slot& slot = victim(setIndex(pc), pc, generation);
    uint64_t sequence = 0;
    if (!beginWrite(slot, &sequence))
        return;
    for (int i = 0; i < wordCount; ++i)
        __atomic_store_n(&slot.words[i], words[i], __ATOMIC_RELAXED);
    endWrite(slot, sequence);
}

void FLTUnwindRowCacheClear() {
    for (Slot(&set)[ways] : slots)
        for (Slot& slot : set) {
            uint64_t sequence = 0;
            if (!beginWrite(slot, &sequence))
                continue;
            __atomic_store_n(&slot.words[wordGeneration], uint64_t(0), __ATOMIC_RELAXED);
            endWrite(slot, sequence);
        }
}
