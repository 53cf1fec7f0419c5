#include "crashsdk/unwind/FLTUnwind.h"

bool FLTUnwindWithEhFrameHeader(FLTUnwindContext*, const FLTBinaryImageRuntimeNode*) {
    return false;
}
