#ifndef VELL_COLORMODELINTERFACE_H
#define VELL_COLORMODELINTERFACE_H

namespace Vell {

class RowProviderInterface;

// The conversion side of every colour model. Each colour model derives from DataModel and from
// this interface, in that order; a plain DataModel has none.
class ColorModelInterface {
public:
    virtual ~ColorModelInterface();

    // Whether this model offers a conversion to the target (false for a null target or one that
    // is not a DataModel).
    virtual bool canConvertTo(ColorModelInterface const* target) const = 0;
    // A new stage reading `input` (in this model) and delivering the target; it owns `input`.
    // Identity entries and targets outside the list give `input` itself; null when the stage
    // cannot be allocated.
    virtual RowProviderInterface* getModelConversionTo(ColorModelInterface const* target,
                                                       RowProviderInterface* input) const = 0;
    virtual bool canConvertFrom(ColorModelInterface const* source) const = 0;
    // The same from the source's side: the stage reads `input` (in `source`) and delivers this model.
    virtual RowProviderInterface* getModelConversionFrom(ColorModelInterface const* source,
                                                         RowProviderInterface* input) const = 0;

protected:
    ColorModelInterface() = default;
    ColorModelInterface(ColorModelInterface const&) = default;
    ColorModelInterface& operator=(ColorModelInterface const&) = default;
};

} // namespace Vell

#endif
