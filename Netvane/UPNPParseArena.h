#pragma once
// The memory of one parse's objects. A Browse result of a few thousand items makes tens
// of thousands of small objects; taking them one by one from the heap, and giving them
// back one by one, costs more than reading the XML. An arena hands out memory from 64 KiB
// blocks instead and frees nothing until it goes as a whole: each object made in it holds
// the arena (through its shared pointer's control block), so the arena lives until the
// last object made in it, and every object of a parse stays valid while any is held.
// Blocks of arenas that are gone wait on a small shelf (4 MiB at most) for the next parse:
// fresh memory from the system would cost a page fault per page, every listing.
//
// Threads: objects are made on the parsing thread only; the objects (and so the arena)
// may be released from any thread.

#include <cstddef>
#include <memory>
#include <vector>

class UPNPParseArena : public std::enable_shared_from_this<UPNPParseArena> {
public:
    static constexpr std::size_t blockSize = 64 * 1024;
    static constexpr std::size_t shelvedBlocks = 64;

    static std::shared_ptr<UPNPParseArena> make() { return std::shared_ptr<UPNPParseArena>(new UPNPParseArena()); }
    ~UPNPParseArena();
    UPNPParseArena(const UPNPParseArena&) = delete;
    UPNPParseArena& operator=(const UPNPParseArena&) = delete;

    // `bytes` aligned to `alignment` (at most that of max_align_t); parsing thread only.
    void* allocate(std::size_t bytes, std::size_t alignment);

    // Hands out memory from the arena; handing it back does nothing.
    template <typename T> class Allocator {
    public:
        using value_type = T;
        explicit Allocator(std::shared_ptr<UPNPParseArena> arena) : m_arena(std::move(arena)) {}
        template <typename U> Allocator(const Allocator<U>& other) : m_arena(other.arena()) {} // NOLINT: rebinding
        T* allocate(std::size_t count) { return static_cast<T*>(m_arena->allocate(count * sizeof(T), alignof(T))); }
        void deallocate(T*, std::size_t) {}
        const std::shared_ptr<UPNPParseArena>& arena() const { return m_arena; }
        template <typename U> bool operator==(const Allocator<U>& other) const { return m_arena == other.arena(); }

    private:
        std::shared_ptr<UPNPParseArena> m_arena;
    };

    // A new T in the arena; parsing thread only.
    template <typename T, typename... Arguments> std::shared_ptr<T> make(Arguments&&... arguments) {
        return std::allocate_shared<T>(Allocator<T>(shared_from_this()), std::forward<Arguments>(arguments)...);
    }

private:
    UPNPParseArena() = default;

    std::vector<void*> m_blocks;
    std::vector<void*> m_large; // requests of more than a quarter block, each on its own
    char* m_next = nullptr;
    std::size_t m_left = 0;
};
