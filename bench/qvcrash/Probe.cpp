// Loaded and unloaded by qvcrash --load: it only has to be an image of its own.
extern "C" __attribute__((visibility("default"))) int qvcrash_probe(int value) {
    return value * 3 + 1;
}
