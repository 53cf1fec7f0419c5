#include "Netvane/UPNPParseArena.h"

#include <cstdint>
#include <mutex>
#include <new>

namespace {

// Blocks of arenas that are gone, for the next parse.
class BlockShelf {
public:
    void* take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_blocks.empty()) {
                void* block = m_blocks.back();
                m_blocks.pop_back();
                return block;
            }
        }
        return ::operator new(UPNPParseArena::blockSize);
    }
    void give(std::vector<void*>& blocks) {
        std::unique_lock lock(m_mutex);
        while (!blocks.empty() && m_blocks.size() < UPNPParseArena::shelvedBlocks) {
            m_blocks.push_back(blocks.back());
            blocks.pop_back();
        }
        lock.unlock();
        for (void* block : blocks)
            ::operator delete(block);
        blocks.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<void*> m_blocks;
};

BlockShelf& shelf() {
    static auto* const blocks = new BlockShelf(); // used while the program exits, never freed
    return *blocks;
}

} // namespace

UPNPParseArena::~UPNPParseArena() {
    shelf().give(m_blocks);
    for (void* large : m_large)
        ::operator delete(large);
}

void* UPNPParseArena::allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes > blockSize / 4) {
        m_large.push_back(::operator new(bytes));
        return m_large.back();
    }
    // Alignments are powers of two: a mask, where a division would cost more than the rest.
    std::size_t padding = (0 - reinterpret_cast<std::uintptr_t>(m_next)) & (alignment - 1);
    if (!m_next || bytes + padding > m_left) {
        void* block = shelf().take();
        m_blocks.push_back(block);
        m_next = static_cast<char*>(block);
        m_left = blockSize;
        padding = 0; // a block starts aligned for anything
    }
    void* result = m_next + padding;
    m_next += padding + bytes;
    m_left -= padding + bytes;
    return result;
}
