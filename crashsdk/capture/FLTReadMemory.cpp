// Guarded reads of this process's memory: process_vm_readv, which fails where a plain
// read would fault, and a pipe where a seccomp filter refuses it.
#include "crashsdk/capture/FLTSDKLog.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// When process_vm_readv is refused (a seccomp filter), the kernel still checks a source
// handed to write(2): an unreadable one fails with EFAULT instead of faulting.
bool readThroughPipe(const void* source, void* destination, size_t length) {
    int fds[2];
    if (::syscall(SYS_pipe2, fds, O_CLOEXEC) != 0)
        return false;
    bool ok = true;
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    while (ok && length > 0) {
        const size_t part = length < 4096 ? length : 4096;
        ok = ::write(fds[1], in, part) == ssize_t(part) && ::read(fds[0], out, part) == ssize_t(part);
        in += part;
        out += part;
        length -= part;
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return ok;
}

// The pipe fallback of a prefix read: a page (or less) at a time, up to the first failure.
size_t readPrefixThroughPipe(const uint8_t* source, const iovec* destinations, int count) {
    size_t copied = 0;
    for (int i = 0; i < count; ++i) {
        auto* out = static_cast<uint8_t*>(destinations[i].iov_base);
        for (size_t done = 0; done < destinations[i].iov_len;) {
            const uintptr_t at = uintptr_t(source + copied);
            size_t part = 4096 - at % 4096;
            if (part > destinations[i].iov_len - done)
                part = destinations[i].iov_len - done;
            if (!readThroughPipe(source + copied, out + done, part))
                return copied;
            done += part;
            copied += part;
        }
    }
    return copied;
}

// getpid() is a system call as dear as the read itself, so the ID is kept. A child made
// without fork's handlers (_Fork, a bare clone) inherits it, and a read with it would
// copy the parent's memory: each read therefore also copies a word that only this call
// of this process holds (the time stamp counter, on this call's stack) and takes the
// kept ID only when that word comes back.
std::atomic<int> keptProcessID{0};

ssize_t readWithProcessID(int pid, const iovec* destinations, int count, const void* source, size_t length) {
    volatile uint64_t stamp = __builtin_ia32_rdtsc() ^ uint64_t(uintptr_t(&stamp));
    uint64_t echo = ~stamp;
    iovec local[1 + FLTReadMemoryMaxDestinations] = {{&echo, sizeof(echo)}};
    for (int i = 0; i < count; ++i)
        local[1 + i] = destinations[i];
    const iovec remote[2] = {{const_cast<uint64_t*>(&stamp), sizeof(stamp)}, {const_cast<void*>(source), length}};
    const ssize_t read = ::process_vm_readv(pid, local, static_cast<unsigned long>(1 + count), remote, 2, 0);
    if (read < ssize_t(sizeof(echo)))
        return read < 0 ? -1 : 0;
    if (echo != stamp) {
        errno = ESRCH; // another process answered
        return -1;
    }
    return read - ssize_t(sizeof(echo));
}

} // namespace

size_t FLTReadMemoryPrefix(const void* source, const iovec* destinations, int count) {
    if (uintptr_t(source) < 4096 || !destinations || count <= 0 || count > FLTReadMemoryMaxDestinations)
        return 0;
    size_t length = 0;
    for (int i = 0; i < count; ++i)
        length += destinations[i].iov_len;
    const int kept = keptProcessID.load(std::memory_order_relaxed);
    ssize_t read = kept ? readWithProcessID(kept, destinations, count, source, length) : -1;
    if (read < 0) {
        const int own = ::getpid();
        keptProcessID.store(own, std::memory_order_relaxed);
        read = readWithProcessID(own, destinations, count, source, length);
    }
    if (read >= 0)
        return size_t(read);
    if (errno == EPERM || errno == ENOSYS)
        return readPrefixThroughPipe(static_cast<const uint8_t*>(source), destinations, count);
    return 0;
}

bool FLTReadMemory(const void* source, void* destination, size_t length) {
    if (uintptr_t(source) < 4096 || !destination)
        return false;
    if (length == 0)
        return true;
    const iovec local{destination, length};
    return FLTReadMemoryPrefix(source, &local, 1) == length;
}
