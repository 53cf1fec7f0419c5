#pragma once
// The memory of one parse's objects. A Browse result of a few thousand items makes tens
// of thousands of small objects; taking them one by one from the heap, and giving them
// back one by one, costs more than reading the XML. An arena hands out memory from 64 KiB
// blocks instead and frees nothing until it goes as a whole: each piece handed out holds
// the arena until it is handed back, so the arena lives until the last object made in it
// (and the handle of whoever makes them), and every object of a parse stays valid while any
// is held. The hold is one count per piece, not a shared pointer per copy of an allocator:
// a listing makes tens of thousands of pieces, and each atomic step on a count shows.
// Blocks of arenas that are gone wait on a small shelf (4 MiB at most) for the next parse:
// fresh memory from the system would cost a page fault per page, every listing.
//
// Threads: objects are made on the parsing thread only; the objects (and so the arena)
// may be released from any thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class UPNPParseArena {
public:
    static constexpr std::size_t blockSize = 64 * 1024;
    static constexpr std::size_t shelvedBlocks = 64;

    // The maker's handle; the arena goes when the handle and every piece are gone.
    static std::shared_ptr<UPNPParseArena> make() {
        return std::shared_ptr<UPNPParseArena>(new UPNPParseArena(),
                                               [](UPNPParseArena* arena) { arena->releaseMaker(); });
    }
    UPNPParseArena(const UPNPParseArena&) = delete;
    UPNPParseArena& operator=(const UPNPParseArena&) = delete;

    // `bytes` aligned to `alignment` (at most that of max_align_t); parsing thread only.
    void* allocate(std::size_t bytes, std::size_t alignment);

    // Hands out memory from the arena, holding it until the memory is handed back (which
    // frees nothing by itself). Allocating on the parsing thread only, while the maker's
    // handle is held; handing back anywhere.
    template <typename T> class Allocator {
    public:
        using value_type = T;
        explicit Allocator(UPNPParseArena* arena) : m_arena(arena) {}
        template <typename U> Allocator(const Allocator<U>& other) : m_arena(other.arena()) {} // NOLINT: rebinding
        T* allocate(std::size_t count) {
            void* memory = m_arena->allocate(count * sizeof(T), alignof(T));
            m_arena->retain();
            return static_cast<T*>(memory);
        }
        void deallocate(T*, std::size_t) { m_arena->release(); }
        UPNPParseArena* arena() const { return m_arena; }
        template <typename U> bool operator==(const Allocator<U>& other) const { return m_arena == other.arena(); }

    private:
        UPNPParseArena* m_arena;
    };

    // A new T in the arena; parsing thread only.
    template <typename T, typename... Arguments> std::shared_ptr<T> make(Arguments&&... arguments) {
        return std::allocate_shared<T>(Allocator<T>(this), std::forward<Arguments>(arguments)...);
    }

private:
    UPNPParseArena() = default;
    ~UPNPParseArena();
    // While the maker's handle is held, holds taken are counted in a plain number (pieces are
    // made by the parse, tens of thousands of them, and each atomic step shows), and the
    // shared count carries a large surplus instead, so that pieces handed back meanwhile
    // never bring it to zero. The maker's release settles both.
    static constexpr long long makerSurplus = 1LL << 48;
    void retain() { ++m_madeHolds; }
    // The last release frees the arena, on whichever thread it happens.
    void release() { releaseHolds(1); }
    void releaseMaker() { releaseHolds(1 + makerSurplus - m_madeHolds); }
    void releaseHolds(long long count) {
        if (m_holds.fetch_sub(count, std::memory_order_acq_rel) == count)
            delete this;
    }

    std::atomic<long long> m_holds{1 + makerSurplus}; // the maker's handle, and the surplus
    long long m_madeHolds = 0;                          // the holds of pieces made; parsing thread only

    std::vector<void*> m_blocks;
    std::vector<void*> m_large; // requests of more than a quarter block, each on its own
    char* m_next = nullptr;
    std::size_t m_left = 0;
};
