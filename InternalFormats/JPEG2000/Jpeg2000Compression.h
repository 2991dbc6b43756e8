// The compression choices a JPEG 2000 writer offers: lossless or one of three ratios.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000COMPRESSION_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000COMPRESSION_H

#include "Vell/FormatCodecPropertyInterface.h"
#include "Vell/FormatCodecPropertySet.h"

#include <cstdint>

// One choice, a value-less member of Jpeg2000Compression.
class Jpeg2000CompressionType : public Vell::FormatCodecClonableProperty<Jpeg2000CompressionType> {
public:
    enum Compression : std::int32_t {
        kLossless = 0,   // rate 1: the reversible 5/3 wavelet
        kRatio4 = 1,
        kRatio10 = 2,
        kRatio25 = 3
    };

    // A value outside the enumeration takes the texts of kLossless and writes rate 1.
    explicit Jpeg2000CompressionType(Compression type);

    Compression type() const;
    // The compression rate written: 1, 4, 10 or 25 (raw size over file size).
    static int rate(Compression type);

private:
    Compression mType;
};

// Property identifier 2, required: the four choices in enumeration order, the lossless one the
// default.
class Jpeg2000Compression
    : public Vell::FormatCodecClonableProperty<Jpeg2000Compression, Vell::FormatCodecExclusivePropertySetInterface> {
public:
    explicit Jpeg2000Compression(Jpeg2000CompressionType::Compression selected = Jpeg2000CompressionType::kLossless);

    // Selects the first member of that compression; false, keeping the selection, when none is.
    bool selectCompression(Jpeg2000CompressionType::Compression compression);
    // The compression of the member at the index; kLossless when there is none.
    Jpeg2000CompressionType::Compression getCompressionType(int index) const;
};

#endif
