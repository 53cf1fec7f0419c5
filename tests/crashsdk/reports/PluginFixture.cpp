// A plugin for the symbolication tests, built twice (QV_PLUGIN_VARIANT 1 and 2) so that
// two builds differ in content, build-id and the name of their entry point.
#define QV_CAT2(a, b) a##b
#define QV_CAT(a, b) QV_CAT2(a, b)

extern "C" {

// Not exported: only a symbol table names it.
static __attribute__((noinline)) int hidden_helper(int x) {
    asm volatile("" ::: "memory");
    return x * 3 + QV_PLUGIN_VARIANT;
}

__attribute__((visibility("default"))) int QV_CAT(plugin_entry_, QV_PLUGIN_VARIANT)(int x) {
    return hidden_helper(x) + 1;
}

__attribute__((visibility("default"))) void* plugin_hidden_address() {
    return reinterpret_cast<void*>(&hidden_helper);
}
}

// Two functions laid out back to back: a return address at the second's first byte
// belongs to a call that ended the first.
asm(R"(
    .text
    .globl plugin_before
    .type plugin_before, @function
plugin_before:
    .fill 16, 1, 0x90
    .size plugin_before, 16
    .globl plugin_after
    .type plugin_after, @function
plugin_after:
    ret
    .size plugin_after, 1
)");
