#pragma once
// What a page may answer to the View menu's Reload: whether it can reload now (none:
// it does not say) and the reload itself. Windows ask their top page with dynamic_cast.

#include <optional>

class QVReloadable {
public:
    virtual ~QVReloadable() = default;
    virtual std::optional<bool> canReload() const { return std::nullopt; }
    virtual void reload() = 0;
};
