#pragma once
// Compresses everything readable from `source` into one gzip stream written to
// `destination` (both open descriptors), with deflate's default level, a 32 KiB window and
// memory level 4. Any input compresses, however poorly: output is drained buffer by buffer
// and the stream is finished however many buffers that takes.
// Returns 0 on success, -1 on any failure (the destination then holds a partial stream).
// Any thread; no shared state.

int FLTGzipCompressFile(int source, int destination);
