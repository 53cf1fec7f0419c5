#pragma once
// Runs a function once per token, even when several threads race to it.

#include <mutex>
#include <utility>

namespace platform {

using DispatchOnceToken = std::once_flag;

template <typename F> void dispatchOnce(DispatchOnceToken& token, F&& function) {
    std::call_once(token, std::forward<F>(function));
}

} // namespace platform
