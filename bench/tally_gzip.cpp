// tally_gzip IN OUT: compresses IN into OUT with the analytics kit's gzip writer and
// prints the wall time in seconds. Exits 1 when the writer fails.

#include "crashsdk/tally/FLTGzipCompressFile.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tally_gzip IN OUT\n");
        return 2;
    }
    const int source = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int destination = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (source < 0 || destination < 0) {
        std::fprintf(stderr, "tally_gzip: cannot open %s\n", source < 0 ? argv[1] : argv[2]);
        return 1;
    }
    const auto begun = std::chrono::steady_clock::now();
    const int result = FLTGzipCompressFile(source, destination);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ::close(source);
    ::close(destination);
    if (result != 0) {
        std::fprintf(stderr, "tally_gzip: compression failed\n");
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}
