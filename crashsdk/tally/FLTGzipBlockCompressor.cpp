/*
 * Turns an input handed over block by block into consecutive raw deflate pieces, compressed in
 * parallel and written in the order they were added. add() puts a job in inFlight_ and in
 * waiting_; a worker takes it from waiting_, compresses it and sets done; writeOldest() waits for
 * the front of inFlight_ and then recycles the job through spare_. The owner must keep to
 * capacity() itself, as add() neither waits nor checks it. mutex_ guards waiting_, stopping_ and
 * the done flags, and the rest of a job changes hands with its flag.
 */
#include "crashsdk/tally/FLTGzipBlockCompressor.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELQueue.h"

#include <algorithm>
#include <system_error>

#include <sched.h>

namespace {

// Deflate looks back at most this far, so this much of the block before is all a block's
// matches can use.
constexpr size_t dictionarySize = 32 * 1024;

} // namespace

struct FLTGzipBlockCompressor::Job {
    FLTGzipBytes input;
    FLTGzipBytes dictionary;
    FLTGzipBytes output;
    bool last = false;
    // Set by the worker that compressed it.
    bool ok = false;
    uLong crc = 0;
    bool done = false; // guarded by mutex_
};

// Capacity follows the workers asked for, not those that started: 4 give 8 blocks and 0 gives 2,
// so finished blocks can wait while others are being compressed.
FLTGzipBlockCompressor::FLTGzipBlockCompressor(FLTGzipBlockSettings settings, unsigned workers)
    : settings_(settings), capacity_(2 * size_t(std::max(workers, 1u))), crc_(crc32(0, nullptr, 0)) {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        try {
            workers_.emplace_back([this] {
                kel::runThreadStartHook();
                work();
            });
        } catch (const std::system_error& error) {
            // A process near its limits: the workers it has do the work, and without any
            // add() compresses each block itself.
            KELLog::log(QStringLiteral("[Faultline:Tally] Unable to start a compression thread: %1")
                            .arg(QString::fromLocal8Bit(error.what())));
            break;
        }
    }
}

FLTGzipBlockCompressor::~FLTGzipBlockCompressor() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up that follows.
        stopping_ = true;
    }
    queued_.notify_all();
    workers_.clear(); // joins
}

unsigned FLTGzipBlockCompressor::workerCountFromCores(unsigned cap) {
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cores = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = unsigned(CPU_COUNT(&set));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, std::max(cap, 1u));
}

// Takes the input storage of the very job add() will pop next. The buffer still has its old size
// and bytes, so the caller must resize and overwrite it.
FLTGzipBytes FLTGzipBlockCompressor::spareBuffer() {
    return spare_.empty() ? FLTGzipBytes() : std::move(spare_.back()->input);
}

void FLTGzipBlockCompressor::add(FLTGzipBytes input, bool last) {
    std::shared_ptr<Job> job;
    if (spare_.empty()) {
        job = std::make_shared<Job>();
    } else {
        job = std::move(spare_.back());
        spare_.pop_back();
    }
    job->last = last;
    // The swap must precede the assign below: it gives this job the tail of the block before and
    // leaves the old dictionary's storage for the new tail. The first block gets an empty
    // dictionary.
    job->dictionary.swap(previousTail_);
    const size_t tail = std::min(input.size(), dictionarySize);
    previousTail_.assign(input.end() - std::ptrdiff_t(tail), input.end());
    job->input = std::move(input);
    inFlight_.push_back(job);
    if (workers_.empty()) {
        compressHere(*job);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // A recycled job still has done set from its last use; without the reset writeOldest()
        // would take it before a worker had finished it.
        job->done = false;
        waiting_.push_back(std::move(job));
    }
    queued_.notify_one();
}

bool FLTGzipBlockCompressor::writeOldest(const std::function<bool(std::span<const unsigned char>)>& write) {
    std::shared_ptr<Job> job = std::move(inFlight_.front());
    inFlight_.pop_front();
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return job->done; });
    }
    // Joining the CRCs needs the block's uncompressed length, so the input must stay in the job
    // until here.
    crc_ = crc32_combine(crc_, job->crc, z_off_t(job->input.size()));
    length_ += job->input.size();
    const bool ok = job->ok && write(job->output);
    spare_.push_back(std::move(job));
    return ok;
}

void FLTGzipBlockCompressor::compressHere(Job& job) {
    z_stream stream{};
    const bool ready =
        deflateInit2(&stream, settings_.level, Z_DEFLATED, -15, settings_.memoryLevel, settings_.strategy) == Z_OK;
    job.ok = ready && compress(stream, job);
    if (ready)
        deflateEnd(&stream);
    const std::lock_guard lock(mutex_);
    job.done = true;
}

void FLTGzipBlockCompressor::work() {
    // One deflate state per worker, reset between blocks, rather than one per block.
    z_stream stream{};
    const bool ready =
        deflateInit2(&stream, settings_.level, Z_DEFLATED, -15, settings_.memoryLevel, settings_.strategy) == Z_OK;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                break;
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Runs without the lock so that blocks compress in parallel. A worker whose deflateInit2
        // failed still marks its jobs done, with ok false, so writeOldest() fails instead of
        // waiting for ever.
        job->ok = ready && compress(stream, *job);
        {
            const std::lock_guard lock(mutex_);
            job->done = true;
        }
        finished_.notify_all();
    }
    if (ready)
        deflateEnd(&stream);
}

bool FLTGzipBlockCompressor::compress(z_stream& stream, Job& job) const {
    job.crc = crc32(crc32(0, nullptr, 0), job.input.data(), uInt(job.input.size()));
    if (deflateReset(&stream) != Z_OK)
        return false;
    // Must come after the reset, which drops any earlier dictionary, and before the first
    // deflate().
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&stream, job.dictionary.data(), uInt(job.dictionary.size())) != Z_OK)
        return false;

    // Ends on a byte boundary without finishing, so the next block's bytes follow on; the
    // last block finishes the stream.
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    stream.next_in = job.input.data();
    stream.avail_in = uInt(job.input.size());
    FLTGzipBytes& output = job.output;
    output.resize(deflateBound(&stream, uLong(job.input.size())) + 64);
    size_t produced = 0;
    for (;;) {
        stream.next_out = output.data() + produced;
        stream.avail_out = uInt(output.size() - produced);
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR)
            return false;
        produced = output.size() - stream.avail_out;
        // A full output buffer may hide pending bytes, so a sync flush counts as complete only
        // with room left over.
        const bool complete = job.last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out > 0;
        if (complete)
            break;
        if (stream.avail_out > 0)
            return false; // deflate stopped short with room to spare: it will not go on
        output.resize(output.size() + output.size() / 2 + 64);
    }
    output.resize(produced);
    return true;
}
