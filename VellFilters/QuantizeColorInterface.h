// What a colour quantizer offers the palette filters: the palette index of any colour.
#ifndef VELLFILTERS_QUANTIZECOLORINTERFACE_H
#define VELLFILTERS_QUANTIZECOLORINTERFACE_H

#include "Vell/RgbColor.h"

namespace VellFilters {

class QuantizeColorInterface {
public:
    virtual ~QuantizeColorInterface();
    // The index of `colour` in the quantizer's palette; alpha is ignored.
    virtual unsigned char quantizeColor(Vell::RgbColor colour) const = 0;

protected:
    QuantizeColorInterface() = default;
    QuantizeColorInterface(QuantizeColorInterface const&) = default;
    QuantizeColorInterface& operator=(QuantizeColorInterface const&) = default;
};

} // namespace VellFilters

#endif
