#pragma once
// The unwinder benchmark's chain (built without frame pointers).

#include <functional>

namespace unwindbench {

// Calls `atBottom` about `depth` frames deep, through qsort half way.
void runAtDepth(int depth, const std::function<void()>& atBottom);

} // namespace unwindbench
