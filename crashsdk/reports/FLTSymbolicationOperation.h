#pragma once
// Names every frame of a thread array through a symbol resolver (frames that cannot be
// resolved keep their bare address). Runs on the caller's thread, as its base says.

#include "crashsdk/reports/FLTSymbolResolver.h"
#include "crashsdk/reports/FLTThreadArrayOperation.h"

#include <memory>

class FLTSymbolicationOperation : public FLTThreadArrayOperation {
public:
    [[nodiscard]] const std::shared_ptr<FLTSymbolResolver>& symbolResolver() const { return symbolResolver_; }
    void setSymbolResolver(std::shared_ptr<FLTSymbolResolver> resolver) { symbolResolver_ = std::move(resolver); }

    void main() override;

private:
    std::shared_ptr<FLTSymbolResolver> symbolResolver_;
};
