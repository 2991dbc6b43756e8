// The resampling factory: the chain of stages each request gets, the requests it refuses with
// the input left to the caller, and what the chosen stages deliver.
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/ImageFilter.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/Scale.h"
#include "Vell/XResamplers.h"
#include "Vell/YResamplers.h"

#include "ResampleFixtures.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Vell;
using VellTest::Bytes;
using VellTest::FakeRows;
using VellTest::Raster;

namespace {

using DMA = DataModelAttributes;

class ResampleFactory : public VellTest::SessionTest {};

std::string className(RowProviderInterface const& stage)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(stage).name(), nullptr, nullptr, &status);
    std::string out = status == 0 ? name : typeid(stage).name();
    std::free(name);
    if (out.rfind("Vell::", 0) == 0)
        out.erase(0, 6);
    return out;
}

// The stages from the head down through input(0), "Class WxH" each, the caller's input as
// "input": "Scale 50x50 < input".
std::string chainOf(RowProviderInterface* head, RowProviderInterface const* input)
{
    std::string out;
    for (RowProviderInterface* stage = head;;) {
        if (!out.empty())
            out += " < ";
        if (stage == input)
            return out + "input";
        Size const size = stage->size();
        out += className(*stage) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
        auto* filter = dynamic_cast<ImageFilter*>(stage);
        if (filter == nullptr || filter->numInputs() == 0)
            return out + " < (end)";
        stage = filter->input(0);
    }
}

std::unique_ptr<DataModel> modelNamed(std::string const& name)
{
    if (name == "rgb")
        return std::unique_ptr<DataModel>(new RgbModel);
    if (name == "palette")
        return std::unique_ptr<DataModel>(new RgbPaletteModel(256));
    if (name == "bitonal")
        return std::unique_ptr<DataModel>(new BitonalModel);
    if (name == "gray" || name == "gray with a clear level") {
        auto* gray = new RgbGrayModel;
        if (name != "gray")
            gray->setAlpha(0, 0);
        return std::unique_ptr<DataModel>(gray);
    }
    if (name == "data16")
        return std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 12));
    if (name == "float")
        return std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeFloat, DMA::kBits32, 32));
    if (name == "data8")
        return std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8));
    if (name == "data1")
        return std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits1, 1));
    if (name == "data64")
        return std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits64, 64));
    if (name == "data128")
        return std::unique_ptr<DataModel>(new DataModel(DMA::kDataTypeUnsigned, DMA::kBits128, 128));
    ADD_FAILURE() << "no model " << name;
    return nullptr;
}

struct Request {
    char const* what;
    char const* model;
    Size in;
    Size out;
    int type;
    bool fast;
    bool transparency;
    bool withNoData;
    // "input" for the input itself, "" for null (the input then still the caller's).
    char const* chain;
};

// Each request's chain, stage by stage with its size.
TEST_F(ResampleFactory, EachRequestGetsItsChain)
{
    Request const requests[] = {
        {"an unchanged size is the input", "rgb", {1000, 1000}, {1000, 1000}, 0, false, false, false, "input"},
        {"also fast, with a kernel", "rgb", {1000, 1000}, {1000, 1000}, 5, true, false, false, "input"},
        {"a no-data value with gray rows", "gray", {8, 8}, {8, 8}, 1, false, false, true, ""},
        {"a no-data value with RGB rows", "rgb", {8, 8}, {16, 8}, 1, false, false, true, ""},
        {"type 0 is one Scale", "rgb", {300, 200}, {150, 100}, 0, false, false, false, "Scale 150x100 < input"},
        {"a 5% enlargement", "rgb", {1000, 1000}, {1050, 1050}, 1, true, false, false, "Scale 1050x1050 < input"},
        {"ratios 0.5 and 2.5", "rgb", {1000, 1000}, {500, 2500}, 2, true, false, false, "Scale 500x2500 < input"},
        {"5% wide, twentyfold high", "rgb", {1000, 1000}, {1050, 20000}, 1, true, false, false,
         "Scale 1050x20000 < RgbYResampler 1050x10000 < RgbXResampler 1050x1000 < Scale 1050x1000 < input"},
        {"a twentieth of the width", "rgb", {2000, 2000}, {100, 2000}, 1, true, false, false,
         "RgbXResampler 100x2000 < Scale 1000x2000 < input"},
        {"a fiftieth of the width", "rgb", {2000, 2000}, {40, 2000}, 1, true, false, false,
         "RgbXResampler 40x2000 < Scale 500x2000 < input"},
        {"twenty times the width", "rgb", {100, 100}, {2000, 100}, 1, true, false, false,
         "Scale 2000x100 < RgbXResampler 1000x100 < input"},
        {"a small input to a small output", "rgb", {4, 4}, {50, 50}, 1, true, false, false, "Scale 50x50 < input"},
        {"a small input to a large output", "rgb", {4, 4}, {200, 100}, 1, true, false, false,
         "RgbXResampler 200x100 < RgbYResampler 18x100 < Scale 18x9 < input"},
        {"narrower and higher: X first", "rgb", {300, 200}, {100, 500}, 2, false, false, false,
         "RgbYResampler 100x500 < RgbXResampler 100x200 < input"},
        {"wider and lower: Y first", "rgb", {300, 200}, {900, 100}, 2, false, false, false,
         "RgbXResampler 900x100 < RgbYResampler 300x100 < input"},
        {"bitonal rows always X first", "bitonal", {300, 200}, {900, 100}, 1, false, false, false,
         "GrayYResampler 900x100 < BitonalXResampler 900x200 < input"},
        {"opaque gray with transparency", "gray", {300, 200}, {100, 100}, 3, false, true, false,
         "GrayYResampler 100x100 < GrayXResampler 100x200 < input"},
        {"gray with a clear level", "gray with a clear level", {300, 200}, {100, 100}, 3, false, true, false,
         "RgbYResampler 100x100 < RgbXResampler 100x200 < ConvertGrayTo 300x200 < input"},
        {"the clear level unasked for", "gray with a clear level", {300, 200}, {100, 100}, 3, false, false, false,
         "GrayYResampler 100x100 < GrayXResampler 100x200 < input"},
        {"palette rows", "palette", {300, 200}, {100, 100}, 4, false, false, false,
         "RgbYResampler 100x100 < RgbXResampler 100x200 < ConvertPaletteTo 300x200 < input"},
        {"16-bit data", "data16", {300, 200}, {100, 100}, 6, false, false, false,
         "Data16YResampler 100x100 < Data16XResampler 100x200 < input"},
        {"float data", "float", {300, 200}, {100, 100}, 5, false, false, true,
         "Float32YResampler 100x100 < Float32XResampler 100x200 < input"},
        {"8-bit data as gray", "data8", {300, 200}, {100, 100}, 1, false, false, false,
         "GrayYResampler 100x100 < GrayXResampler 100x200 < input"},
        {"1-bit data has no resampler", "data1", {300, 200}, {100, 100}, 1, false, false, false, ""},
        {"64-bit data needing a pre-scale", "data64", {300, 200}, {20, 10}, 1, true, false, false, ""},
        {"64-bit data, Scale alone", "data64", {300, 200}, {310, 210}, 1, true, false, false,
         "Scale 310x210 < input"},
        {"128-bit data Scale cannot widen", "data128", {30, 20}, {60, 20}, 0, false, false, false, ""},
        {"an empty input", "rgb", {0, 0}, {10, 10}, 1, false, false, false, ""},
        {"an empty input with type 0", "gray", {0, 5}, {10, 5}, 0, false, false, false, ""},
        {"a width of 0", "rgb", {10, 10}, {0, 10}, 1, false, false, false, ""},
        {"a negative height", "rgb", {10, 10}, {10, -3}, 0, false, false, false, ""},
        {"type 7", "rgb", {10, 10}, {20, 20}, 7, false, false, false, ""},
        {"type -1", "rgb", {10, 10}, {10, 10}, -1, false, false, false, ""},
        {"a row beyond the int range", "gray", {10, 10}, {std::numeric_limits<int>::max(), 10}, 1, false, false,
         false, ""},
    };
    for (Request const& r : requests) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<DataModel> model = modelNamed(r.model);
        ASSERT_NE(model, nullptr);
        bool const refused = std::string(r.chain).empty();
        int destroyed = 0;
        auto* rows = new FakeRows(*model, r.in, &destroyed);
        Raster input;
        if (refused) {
            input = VellTest::blankRaster(*model, r.in.width, r.in.height);
            for (std::size_t y = 0; y < input.rows.size(); ++y)
                for (std::size_t i = 0; i < input.rows[y].size(); ++i)
                    input.rows[y][i] = static_cast<unsigned char>(y * 7 + i);
            // Whole bytes of 1-bit rows only: the reader masks the bits past the width.
            if (model->bitsPerPixel() == DMA::kBits1)
                for (int y = 0; y < input.height; ++y)
                    for (int x = input.width; x < (input.width + 7) / 8 * 8; ++x)
                        VellTest::putBit(input, x, y, false);
            rows->setRows(input.rows);
        }
        float const noData = -1.0f;
        RowProviderInterface* head = newResampleFilter(rows, r.out, static_cast<Resample::FilterTypes>(r.type),
                                                       r.fast, r.transparency, false, r.withNoData ? &noData : nullptr);
        if (refused) {
            EXPECT_EQ(head, nullptr);
            EXPECT_EQ(destroyed, 0);
            // Still the caller's, and not read from: every row comes as it was given.
            if (r.in.width > 0 && r.in.height > 0) {
                EXPECT_EQ(rows->pulled(), 0);
                Bytes const delivered = VellTest::pixelsOf(*rows);
                std::size_t const rowBytes =
                    (static_cast<std::size_t>(r.in.width) * DataModel::bitsPerPixel(model->bitsPerPixel()) + 7) / 8;
                ASSERT_EQ(delivered.size(), input.rows.size() * rowBytes);
                for (std::size_t y = 0; y < input.rows.size(); ++y)
                    EXPECT_TRUE(std::equal(input.rows[y].begin(), input.rows[y].begin() + static_cast<long>(rowBytes),
                                           delivered.begin() + static_cast<long>(y * rowBytes)));
            }
            delete rows;
            continue;
        }
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(chainOf(head, rows), r.chain);
        EXPECT_EQ(head->size(), r.out);
        if (head != rows)
            delete head;
        else
            delete rows;
        EXPECT_EQ(destroyed, 1) << "the chain owns the input";
    }
}

// The stages the factory chooses deliver what the same stages built by hand deliver; float rows
// without a no-data value count 0.0 as missing.
TEST_F(ResampleFactory, ChainsDeliverWhatTheirStagesDo)
{
    Raster const rgba = VellTest::rgbaRaster(64, 48, 5);
    std::unique_ptr<RowProviderInterface> made(
        newResampleFilter(rgba.provider(), Size(150, 20), Resample::kCubic, false, true, false, nullptr));
    ASSERT_NE(made, nullptr);
    std::unique_ptr<RowProviderInterface> byHand(new RgbXResampler(
        new RgbYResampler(rgba.provider(), 20, Resample::kCubic, true), 150, Resample::kCubic, true));
    EXPECT_EQ(VellTest::pixelsOf(*made), VellTest::pixelsOf(*byHand)) << "Y first for a wider, lower output";

    Raster holes = VellTest::floatRaster(40, 30, 8, false);
    for (int y = 0; y < 30; ++y)
        for (int x = (y * 3) % 5; x < 40; x += 5)
            VellTest::put(holes, x, y, 0.0f);
    float const zero = 0.0f;
    made.reset(newResampleFilter(holes.provider(), Size(17, 13), Resample::kLanczos3, false, false, false, nullptr));
    ASSERT_NE(made, nullptr);
    byHand.reset(new Float32YResampler(new Float32XResampler(holes.provider(), 17, Resample::kLanczos3, &zero), 13,
                                       Resample::kLanczos3, &zero));
    std::unique_ptr<RowProviderInterface> withoutNoData(new Float32YResampler(
        new Float32XResampler(holes.provider(), 17, Resample::kLanczos3, nullptr), 13, Resample::kLanczos3, nullptr));
    Bytes const out = VellTest::pixelsOf(*made);
    EXPECT_EQ(out, VellTest::pixelsOf(*byHand));
    EXPECT_NE(out, VellTest::pixelsOf(*withoutNoData)) << "the holes must matter";

    float const given = -9999.0f;
    Raster marked = VellTest::floatRaster(40, 30, 9, true);
    made.reset(newResampleFilter(marked.provider(), Size(23, 61), Resample::kMitchell, false, false, false, &given));
    ASSERT_NE(made, nullptr);
    byHand.reset(new Float32YResampler(new Float32XResampler(marked.provider(), 23, Resample::kMitchell, &given), 61,
                                       Resample::kMitchell, &given));
    EXPECT_EQ(VellTest::pixelsOf(*made), VellTest::pixelsOf(*byHand));
}

// Scale alone, and the provider form of newScaleFilter.
TEST_F(ResampleFactory, NewScaleFilterIsAlwaysAScale)
{
    Raster const gray = VellTest::grayRaster(33, 21, 3);
    for (Size const size : {Size(33, 21), Size(10, 50), Size(1, 1)}) {
        SCOPED_TRACE(size.width);
        FakeRows* rows = gray.provider();
        std::unique_ptr<RowProviderInterface> scale(newScaleFilter(rows, size));
        ASSERT_NE(dynamic_cast<Scale*>(scale.get()), nullptr);
        EXPECT_EQ(static_cast<Scale*>(scale.get())->input(0), rows);
        Scale byHand(gray.provider(), size);
        EXPECT_EQ(VellTest::pixelsOf(*scale), VellTest::pixelsOf(byHand));
    }
    std::unique_ptr<FakeRows> kept(gray.provider());
    EXPECT_EQ(newScaleFilter(kept.get(), Size(0, 4)), nullptr) << "the input stays the caller's";
    EXPECT_EQ(newScaleFilter(static_cast<RowProviderInterface*>(nullptr), Size(4, 4)), nullptr);
}

} // namespace
