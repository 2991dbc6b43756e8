// Combines the rows of two inputs bit by bit: masks and overlays of 1-bit or 8-bit images.
#ifndef VELLFILTERS_BITWISECOMBINE_H
#define VELLFILTERS_BITWISECOMBINE_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"

#include <cstdint>

namespace VellFilters {

// The output covers the top-left area common to a and b in a's model; every bit of the padded
// output row is the method's result of the bits of a and b. Valid when b has a's pixel size
// and the method is one of the seven.
class BitwiseCombine : public Vell::ImageFilter {
public:
    enum Method : std::int32_t {
        kOr = 0,
        kOrNot = 1,
        kAnd = 2,
        kAndNot = 3,
        kNor = 4,
        kXor = 5,
        kXorNot = 6
    };

    // Owns both inputs.
    BitwiseCombine(Vell::RowProviderInterface* a, Vell::RowProviderInterface* b, BitwiseCombine::Method method);
    ~BitwiseCombine() override;

    void getNextRow(Vell::DataBuffer& row) override;
    int rowsRemaining() override;
    bool isValid() const override;

private:
    Vell::DataBuffer mRowA;
    Vell::DataBuffer mRowB;
    std::int32_t mWidth;
    std::int32_t mHeight;
    std::int32_t mWordsPerRow;
    std::int32_t mRowsRemaining;
    Method mMethod;
    bool mValid;
};

} // namespace VellFilters

#endif
