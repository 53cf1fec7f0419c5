// Every Mach-O reader over arbitrary bytes: slices of universal and thin images, load
// commands and the fields read from them, sections.

#include "crashsdk/keel/FLTMachO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FLTMachOEnumerateSlices(data, size, [](FLTMachOSlice& slice) {
        (void)FLTMachOSliceGetArchitectureName(slice);
        FLTMachOSliceEnumerateLoadCommands(slice, [](const FLTMachOLoadCommand& command) {
            (void)FLTMachOGetUUID(command);
            (void)FLTMachOIsEncrypted(command);
            (void)FLTMachOGetMinimumOSVersion(command);
            (void)FLTMachOGetSDKVersion(command);
            (void)FLTMachOGetDylibName(command);
            (void)FLTMachOGetSegment(command);
        });
        FLTMachOSection section;
        (void)FLTMachOSliceGetSection(slice, "__TEXT", "__text", &section);
        const uint8_t* bytes = nullptr;
        (void)FLTMachOSliceGetSectionData(slice, "__TEXT", "__unwind_info", &bytes);
    });
    return 0;
}
