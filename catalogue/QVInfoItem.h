#pragma once
// An item that carries the product service's record of its title.

#include <memory>

class QVTitleInfo;

class QVInfoItem {
public:
    virtual ~QVInfoItem() = default;

    // Null until the record is known.
    virtual std::shared_ptr<QVTitleInfo> titleInfo() const = 0;
    virtual void setTitleInfo(std::shared_ptr<QVTitleInfo> titleInfo) = 0;
};
