// libFuzzer target for filtered resampling and nearest-neighbour scaling at any sizes and kernels.
//
// Run:           scripts/fuzz.sh -t 600 resample
//
// Input: a 7-byte header, then the pixels (repeated to fill the input rows).
//   byte 0: the pipeline, value mod 8: 0 gray, 1 RGBA, 2 RGBA with transparency, 3 16-bit data (12
//           bits used), 4 float, 5 float with a no-data value (the first float of the pixels), 6
//           bitonal, 7 Scale
//   byte 1: the filter type as a signed byte (types outside 1 to 6 must be refused)
//   bytes 2, 3: the input width and height, low 7 bits mod 70, times 300 when the top bit is set
//   bytes 4, 5: the new width and height, as signed bytes times 3
//   byte 6: bit 0 the vertical pass first; bits 1-3 the pixel size of Scale (1 to 128 bits)
// Every row the pipeline promises is read into a buffer of exactly its row size; a refusal must
// be the library's own exception.

#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/Scale.h"
#include "Vell/VELLException.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"
#include "FuzzRows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using DMA = Vell::DataModelAttributes;

int side(std::uint8_t b) { return (b & 0x7f) % 70 * ((b & 0x80) != 0 ? 300 : 1); }

std::unique_ptr<Vell::DataModel> modelFor(int pipeline, int scaleBits)
{
    switch (pipeline) {
    case 0:
        return std::unique_ptr<Vell::DataModel>(new Vell::RgbGrayModel);
    case 1:
    case 2:
        return std::unique_ptr<Vell::DataModel>(new Vell::RgbModel);
    case 3:
        return std::unique_ptr<Vell::DataModel>(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 12));
    case 4:
    case 5:
        return std::unique_ptr<Vell::DataModel>(new Vell::DataModel(DMA::kDataTypeFloat, DMA::kBits32, 32));
    case 6:
        return std::unique_ptr<Vell::DataModel>(new Vell::BitonalModel);
    default: {
        if (scaleBits == 0)
            return std::unique_ptr<Vell::DataModel>(new Vell::BitonalModel);
        auto const code = static_cast<DMA::BitsPerPixel>(scaleBits);
        return std::unique_ptr<Vell::DataModel>(
            new Vell::DataModel(DMA::kDataTypeUnsigned, code, Vell::DataModel::bitsPerPixel(code)));
    }
    }
}

// One pass of the pipeline over `input`; the pass owns the input once it is built.
Vell::RowProviderInterface* pass(int pipeline, bool horizontal, Vell::RowProviderInterface* input, int size,
                                 Vell::Resample::FilterTypes type, float const* noData)
{
    if (horizontal) {
        switch (pipeline) {
        case 0:
            return new Vell::GrayXResampler(input, size, type);
        case 1:
        case 2:
            return new Vell::RgbXResampler(input, size, type, pipeline == 2);
        case 3:
            return new Vell::Data16XResampler(input, size, type);
        case 4:
        case 5:
            return new Vell::Float32XResampler(input, size, type, noData);
        default:
            if (input->dataModel()->dataModelType() == DMA::kBitonalModel)
                return new Vell::BitonalXResampler(input, size, type);
            return new Vell::GrayXResampler(input, size, type);
        }
    }
    switch (pipeline) {
    case 1:
    case 2:
        return new Vell::RgbYResampler(input, size, type, pipeline == 2);
    case 3:
        return new Vell::Data16YResampler(input, size, type);
    case 4:
    case 5:
        return new Vell::Float32YResampler(input, size, type, noData);
    default:
        return new Vell::GrayYResampler(input, size, type);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 7)
        return 0;
    fuzzSession("resample-fuzz");
    int const pipeline = data[0] % 8;
    auto const type = static_cast<Vell::Resample::FilterTypes>(static_cast<std::int8_t>(data[1]));
    Vell::Size const in(side(data[2]), side(data[3]));
    Vell::Size const out(static_cast<std::int8_t>(data[4]) * 3, static_cast<std::int8_t>(data[5]) * 3);
    bool const verticalFirst = (data[6] & 1) != 0;
    int const scaleBits = (data[6] >> 1 & 7) % 6;
    // Keeps every case small: at most a few million samples in and out.
    if (static_cast<long long>(in.width) * in.height > 4000000)
        return 0;
    std::unique_ptr<Vell::DataModel> model = modelFor(pipeline, scaleBits);
    float noData = 0.0f;
    if (size >= 11)
        std::memcpy(&noData, data + 7, sizeof noData);

    std::unique_ptr<Vell::RowProviderInterface> input(new FuzzRows(*model, in, data + 7, size - 7));
    try {
        if (pipeline == 7) {
            Vell::Scale scale(input.get(), out);
            if (scale.isValid()) {
                input.release();
                drainRows(scale);
            }
            return 0;
        }
        float const* maybeNoData = pipeline == 5 ? &noData : nullptr;
        std::unique_ptr<Vell::RowProviderInterface> first(
            pass(pipeline, !verticalFirst, input.get(), verticalFirst ? out.height : out.width, type, maybeNoData));
        input.release();
        std::unique_ptr<Vell::RowProviderInterface> second(
            pass(pipeline, verticalFirst, first.get(), verticalFirst ? out.width : out.height, type, maybeNoData));
        first.release();
        drainRows(*second);
    } catch (Vell::VELLException* e) {
        delete e;
    }
    return 0;
}
