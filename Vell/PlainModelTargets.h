// The colour models a plain model with colour conversions is brought to before a transform reads
// it, and the model tests the transform factories share.
#ifndef VELL_PLAINMODELTARGETS_H
#define VELL_PLAINMODELTARGETS_H

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"

namespace Vell {

class DataModel;
class RowProviderInterface;

// Built on the stack for one decision: the models live in the session's memory.
class PlainModelTargets {
public:
    // The targets tried, in order.
    enum Set { kBitonalGrayPaletteRgb, kGrayRgb };

    PlainModelTargets();

    // The first target of the set `model` converts to; null when it is not a plain model with
    // colour conversions, or converts to none of them.
    DataModel const* targetFor(DataModel const& model, Set set) const;

    // A new stage delivering `input` in `target` (a model targetFor answered); null, the input
    // still the caller's, when none was built.
    static RowProviderInterface* convert(RowProviderInterface* input, DataModel const& target);

private:
    BitonalModel mBitonal;
    RgbGrayModel mGray;
    RgbPaletteModel mPalette;
    RgbModel mRgb;
};

// A gray model with a level that is not fully opaque (alpha other than 255).
bool hasSeeThroughLevel(DataModel const& model);
// A gray model with a fully transparent level (alpha 0).
bool hasClearLevel(DataModel const& model);
// Whether a filter wanting `wanted` can connect rows of `model`: the same model, or a conversion
// offered by either side.
bool connectsTo(DataModel const& model, DataModel const& wanted);

} // namespace Vell

#endif
