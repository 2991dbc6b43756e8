// A clip shape delivered row by row as horizontal runs of pixels.
#ifndef VELLFILTERS_SPANPROVIDERINTERFACE_H
#define VELLFILTERS_SPANPROVIDERINTERFACE_H

#include "Vell/BoundingBox.h"

#include <cstdint>

namespace VellFilters {

class SpanProviderInterface {
public:
    // How the provider's runs combine with those gathered so far on a row.
    enum Mode : std::int32_t { Union = 0, Intersect = 1 };

    virtual ~SpanProviderInterface();

    // A new heap copy in its initial state; the caller owns it.
    virtual SpanProviderInterface* clone() const = 0;
    virtual Mode mode() = 0;
    virtual void begin() = 0;
    virtual void end() = 0;
    // False once the provider has no further row.
    virtual bool nextRow() = 0;
    virtual int numRows() = 0;
    // The next run of the current row: its first column in the provider's coordinates and its length.
    virtual bool getNextSpan(int& x, int& length) = 0;
    virtual int numSpans() = 0;
    virtual Vell::BoundingBox const& bounds() const = 0;

protected:
    SpanProviderInterface() = default;
    SpanProviderInterface(SpanProviderInterface const&) = default;
    SpanProviderInterface& operator=(SpanProviderInterface const&) = default;
};

} // namespace VellFilters

#endif
