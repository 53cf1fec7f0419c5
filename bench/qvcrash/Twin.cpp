// A library built twice (QVCRASH_TWIN 1 and 2): the same code and layout, one constant apart.

extern "C" __attribute__((visibility("default"))) int qvcrash_twin() {
    return QVCRASH_TWIN;
}
