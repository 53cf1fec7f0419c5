#pragma once
// Deflates a long input as a run of raw deflate blocks on a few worker threads, so that a
// log of tens of megabytes packages in a fraction of the time one stream would take.
//
// Each block is compressed on its own, primed with the last 32 KiB of the block before it
// (so matches reach back across the cut and the ratio stays close to one stream's), and
// ends on a byte boundary with a sync flush; the last block finishes the stream. Written
// in order, the blocks form one deflate stream, and their CRCs join into the stream's.
// At most capacity() blocks are in flight and their buffers are reused, so memory stays
// bounded whatever the input's length.
//
// Thread rules: the owner calls every member from one thread. The workers are owned: the
// destructor stops and joins them, abandoning blocks not yet written.

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// Bytes that are about to be overwritten: growing them does not zero them first.
template <typename T>
struct FLTUninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = FLTUninitialisedAllocator<U>;
    };
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using FLTGzipBytes = std::vector<unsigned char, FLTUninitialisedAllocator<unsigned char>>;

struct FLTGzipBlockSettings {
    int level = Z_DEFAULT_COMPRESSION;
    int memoryLevel = 8;
    int strategy = Z_DEFAULT_STRATEGY;
};

class FLTGzipBlockCompressor {
public:
    FLTGzipBlockCompressor(FLTGzipBlockSettings settings, unsigned workers);
    ~FLTGzipBlockCompressor();
    FLTGzipBlockCompressor(const FLTGzipBlockCompressor&) = delete;
    FLTGzipBlockCompressor& operator=(const FLTGzipBlockCompressor&) = delete;

    // How many blocks may be added before the oldest must be written.
    size_t capacity() const { return capacity_; }
    size_t inFlight() const { return inFlight_.size(); }

    // A buffer of a block already written, to read the next block into (empty at first).
    FLTGzipBytes spareBuffer();
    // Queues a block for compression. `last` finishes the stream with it.
    void add(FLTGzipBytes input, bool last);
    // Waits for the oldest block added, hands its deflate bytes to `write` and joins its
    // CRC and length into the totals. False when deflate or `write` failed. Only with
    // inFlight() > 0.
    bool writeOldest(const std::function<bool(std::span<const unsigned char>)>& write);

    // The CRC-32 and length of every block written so far, as one input.
    uLong crc() const { return crc_; }
    uLong length() const { return length_; }

    // The cores this process may run on, capped at `cap` (at least 1).
    static unsigned workerCountFromCores(unsigned cap);

private:
    struct Job;
    void work();
    // Without workers: compresses the block on the owner's thread.
    void compressHere(Job& job);
    bool compress(z_stream& stream, Job& job) const;

    const FLTGzipBlockSettings settings_;
    const size_t capacity_;

    // Owner thread only.
    std::deque<std::shared_ptr<Job>> inFlight_;
    std::vector<std::shared_ptr<Job>> spare_;
    FLTGzipBytes previousTail_;
    uLong crc_;
    uLong length_ = 0;

    // Guarded by mutex_, with each job's `done`.
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Job>> waiting_;
    bool stopping_ = false;

    std::vector<std::jthread> workers_;
};
