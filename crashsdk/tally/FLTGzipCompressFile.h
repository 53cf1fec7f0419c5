#pragma once
// Compresses everything readable from `source` into one gzip stream written to
// `destination` (both open descriptors), with deflate's default level, a 32 KiB window and
// memory level 4. Any input compresses, however poorly: output is drained buffer by buffer
// and the stream is finished however many buffers that takes. A log of more than a couple
// of 256 KiB blocks is deflated block by block on up to four worker threads (owned by the
// call and joined before it returns) and joined into the same single gzip member.
// Returns 0 on success, -1 on any failure (the destination then holds a partial stream).
// Any thread; no shared state.

int FLTGzipCompressFile(int source, int destination);
