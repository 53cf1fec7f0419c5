#pragma once
// qvcrash's own handlers, installed before the capture so that the capture chains to
// them: they note that they ran (with the mask and flags they were installed with) and
// the time, optionally write libunwind's walk of the interrupted context, optionally
// stop for a debugger, and then let the signal end the process.

namespace qvcrash {

struct OracleOptions {
    const char* directory = nullptr;
    const char* oraclePath = nullptr; // libunwind's walk, one hex address a line
    bool stop = false;                // wait for a debugger after the record
};

void installPreviousHandlers(const OracleOptions& options);

} // namespace qvcrash
