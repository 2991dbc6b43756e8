// The tone-curve adjusters' common face: colours, gray levels and pixel values through a curve.
#ifndef VELLFILTERS_COLORADJUSTINTERFACE_H
#define VELLFILTERS_COLORADJUSTINTERFACE_H

#include "Vell/ImagePixel.h"
#include "Vell/RgbColor.h"

namespace VellFilters {

// Adjusts 8-bit samples; alpha bytes are never changed.
class ColorAdjustInterface {
public:
    virtual ~ColorAdjustInterface();

    // `out` becomes a copy of `in`, then adjusted by the adjuster's rule for its pixel type.
    virtual void adjustColor(Vell::ImagePixel in, Vell::ImagePixel& out) const = 0;
    // In place; nothing for a count of 0 or less.
    virtual void adjustColors(int count, Vell::RgbColor* colours) const = 0;
    virtual void adjustColors(int count, unsigned char* levels) const = 0;
    virtual bool hasAdjustment() const = 0;
    // A heap copy with every setting and table; the caller owns it.
    virtual ColorAdjustInterface* clone() const = 0;

protected:
    ColorAdjustInterface() = default;
    ColorAdjustInterface(ColorAdjustInterface const&) = default;
    ColorAdjustInterface& operator=(ColorAdjustInterface const&) = default;
};

} // namespace VellFilters

#endif
