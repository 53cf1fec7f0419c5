#pragma once
// A device the devices popover lists: a name and a picture.

#include <QImage>
#include <QString>

class QVDevice {
public:
    virtual ~QVDevice() = default;
    virtual QString name() const = 0;
    virtual QImage image() const = 0;
};
