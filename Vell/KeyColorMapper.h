#ifndef VELL_KEYCOLORMAPPER_H
#define VELL_KEYCOLORMAPPER_H

#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"

#include <cstdint>

namespace Vell {

// Turns the alpha transparency of RGBA, gray-with-alpha and palette-with-alpha rows into one key
// colour or key index, so that a copier that skips pixels equal to a key can paste them.
// RGBA: transparent pixels become the key (0, 1, 0, 0), every other pixel opaque, and a visible
// pixel that would equal the key becomes opaque black. Gray and palette: every transparent index
// maps to the first transparent one. Other rows pass unchanged.
class KeyColorMapper : public ImageFilter {
public:
    // RGB with 32 bits used; gray or palette with a transparent level or entry.
    static bool hasAlpha(DataModel const* model);

    // Takes `rows`, connected as it is, at its own size.
    explicit KeyColorMapper(RowProviderInterface* rows);
    ~KeyColorMapper() override;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    // Upstream first, then the mapping of the rows.
    void convertColor(ImagePixel& pixel) const override;
    virtual ImagePixel getKeyColor() const;

private:
    void mapRgba(unsigned char* row) const;
    void mapIndices(unsigned char* row) const;

    std::int32_t mHeight;
    std::int32_t mWidth;
    std::int32_t mRowsDelivered;
    ImagePixel mKey;
    ImagePixel mReplacement;
    DataModelAttributes::DataModelType mInputType;
    std::uint8_t mMap[256];
    bool mActive;
};

} // namespace Vell

#endif
