// libFuzzer target for the resampling factory: any model, size, kernel, flags and no-data value,
// optionally turned afterwards; every pipeline it builds is drained.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target resample_factory_fuzz
// Run:           build-fuzz/tests/fuzz/resample_factory_fuzz -max_total_time=600 /tmp/factory-corpus
//                    tests/fuzz/corpus/resample_factory   (the seeds, as a second corpus folder)
//
// Input: a 13-byte header, then the pixels (repeated to fill the input rows).
//   byte 0: the model, value mod 13: bitonal, gray, gray with a clear level 0, RGB, RGBA, palette,
//           plain 1-, 8-, 16-bit unsigned, 16-bit signed, 32-bit float, 64- and 128-bit data
//   bytes 1, 2: the input width and height, mod 65
//   bytes 3-4, 5-6: the new width and height, little-endian, mod 301
//   byte 7: the kernel, mod 10 (7 to 9 must be refused)
//   byte 8: bit 0 fast, 1 transparency, 2 raw, 3 a no-data value, 4 turn the result with Orient,
//           5 turn it back with ReorientFilter; bits 6-7 and byte 9's low bit: the orientation
//   bytes 9-12: the no-data value's bits (any float: NaN and infinities too); byte 9 also
//           supplies the orientation's top bit
// A null result leaves the input with the caller, who must still be able to read it; the input
// itself comes back for an unchanged size. Every row promised is read into a buffer of exactly
// the row size.

#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/Orient.h"
#include "Vell/ReorientFilter.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/VELLException.h"
#include "FuzzRows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using DMA = Vell::DataModelAttributes;

std::unique_ptr<Vell::DataModel> modelFor(int code)
{
    using M = std::unique_ptr<Vell::DataModel>;
    switch (code) {
    case 0:
        return M(new Vell::BitonalModel);
    case 1:
        return M(new Vell::RgbGrayModel);
    case 2: {
        auto* gray = new Vell::RgbGrayModel;
        gray->setAlpha(0, 0);
        return M(gray);
    }
    case 3:
        return M(new Vell::RgbModel(24));
    case 4:
        return M(new Vell::RgbModel(32));
    case 5:
        return M(new Vell::RgbPaletteModel(256));
    case 6:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits1, 1));
    case 7:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8));
    case 8:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 11));
    case 9:
        return M(new Vell::DataModel(DMA::kDataTypeSigned, DMA::kBits16, 16));
    case 10:
        return M(new Vell::DataModel(DMA::kDataTypeFloat, DMA::kBits32, 32));
    case 11:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits64, 64));
    default:
        return M(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits128, 128));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 13)
        return 0;
    fuzzSession("resample_factory_fuzz");
    std::unique_ptr<Vell::DataModel> model = modelFor(data[0] % 13);
    Vell::Size const in(data[1] % 65, data[2] % 65);
    Vell::Size const out((data[3] | data[4] << 8) % 301, (data[5] | data[6] << 8) % 301);
    auto const type = static_cast<Vell::Resample::FilterTypes>(data[7] % 10);
    std::uint8_t const flags = data[8];
    auto const orientation = static_cast<Vell::Orientation>((flags >> 6 | (data[9] & 1) << 2) & 7);
    float noData = 0.0f;
    std::memcpy(&noData, data + 9, sizeof noData);

    auto* input = new FuzzRows(*model, in, data + 13, size - 13);
    try {
        std::unique_ptr<Vell::RowProviderInterface> head(newResampleFilter(
            input, out, type, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0 ? &noData : nullptr));
        if (head == nullptr) {
            // Still the caller's, and whole.
            std::unique_ptr<Vell::RowProviderInterface> kept(input);
            drainRows(*kept);
            return 0;
        }
        if (head.get() != input && head->size() != out)
            __builtin_trap();
        if ((flags & 16) != 0 && head->isValid() && head->size().width > 0 && head->size().height > 0) {
            head.reset(new Vell::Orient(head.release(), orientation));
            if ((flags & 32) != 0)
                head.reset(new Vell::ReorientFilter(head.release(), orientation));
        }
        drainRows(*head);
    } catch (Vell::VELLException* e) {
        delete e;
    }
    return 0;
}
