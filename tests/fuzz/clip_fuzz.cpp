// libFuzzer target for the clip shapes, the span filter and the seed fill.
//
// Run:           scripts/fuzz.sh -t 600 clip
//
// Input: byte 0 even: shapes; odd: a seed fill.
// Shapes: bytes 1, 2 the width (1 to 200) and height (1 to 120) of the gray rows, then up to six
// records, each a kind byte (mod 4: circle, arc, polygon, stencil), a flags byte (bit 0 Inside,
// bit 1 an operation of 7 instead, bit 2 the polygon's vertices as 16-bit quarters instead of
// floats, bit 3 union for a polygon), a 16-bit offset x and y, then
//   circle: centre x, y and radius, floats;
//   arc: centre x, y, start vector x, y, sweep and width, floats;
//   polygon: a vertex count byte (0 to 63), then the vertices (x, y pairs);
//   stencil: a layout byte (1, 8, 16 or 32 bits, else another layout), width and height bytes
//            (mod 40), the key's four bytes, then the stencil's values from what follows.
// Each shape's rows are walked alone (a clone too, at most 300 rows), and the filter's rows with
// every shape; its runs must lie in the row, not empty, each starting at or after the last
// column of the one before.
// Fill: bytes 1 to 10: width (1 to 64), height (1 to 48), levels (2 to 4), seed x and y, cell
// width and height (0 the default, else 1 to 70), type (byte 1 eight-way), the bounds' inset left
// and top and right and bottom (two nibbles each); the pixels' levels follow. The selection must
// be the seed's 4- or 8-connected region of its level within the bounds.
// Numbers are little-endian; input ends are read as zeros.

#include "InternalFilters/StencilClip.h"
#include "Vell/BitonalModel.h"
#include "Vell/DataModel.h"
#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/VELLException.h"
#include "VellFilters/CircularClip.h"
#include "VellFilters/ExplodeSelect.h"
#include "VellFilters/PixelSelectors.h"
#include "VellFilters/PolygonalClip.h"
#include "VellFilters/SpanFilter.h"
#include "VellFilters/WideArcClip.h"
#include "FuzzRows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

using DMA = Vell::DataModelAttributes;

class Input {
public:
    Input(std::uint8_t const* data, std::size_t size) : mData(data), mSize(size) {}
    std::uint8_t byte() { return mAt < mSize ? mData[mAt++] : 0; }
    int int16()
    {
        std::uint16_t const low = byte();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (byte() << 8)));
    }
    float real()
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    bool more() const { return mAt < mSize; }
    std::uint8_t const* rest() const { return mData + mAt; }
    std::size_t left() const { return mSize - mAt; }

private:
    std::uint8_t const* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

// A shape's rows, at most 300 of them; its runs are whatever it says, but it must answer.
void walk(VellFilters::SpanProviderInterface& shape)
{
    shape.begin();
    int rows = 0;
    do {
        int const n = shape.numSpans();
        for (int i = 0; i < n && i < 4096; ++i) {
            int x = 0;
            int length = 0;
            if (!shape.getNextSpan(x, length))
                break;
        }
    } while (++rows < 300 && shape.nextRow());
    shape.end();
}

std::unique_ptr<Vell::Image> stencilImage(Input& in, Vell::ImagePixel& key)
{
    int const layout = in.byte();
    int const width = 1 + in.byte() % 40;
    int const height = 1 + in.byte() % 40;
    std::unique_ptr<Vell::DataModel> model;
    switch (layout) {
    case 1: model.reset(new Vell::BitonalModel); break;
    case 8: model.reset(new Vell::RgbGrayModel); break;
    case 16: model.reset(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 16)); break;
    case 32: model.reset(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32)); break;
    default: model.reset(new Vell::DataModel(DMA::kDataTypeUnsigned, DMA::kBits64, 64)); break;
    }
    key = Vell::ImagePixel(model->pixelType());
    for (int i = 0; i < 4; ++i)
        key.data()[i] = in.byte();
    auto image = std::make_unique<Vell::Image>(Vell::Size(width, height), model.get(), Vell::ImagePixel(model->pixelType()),
                                               Vell::DataModel::kTileSizeAny);
    std::unique_ptr<Vell::ImageContext> context(image->createContext(Vell::ImageContext::kReadWrite, 2));
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 8 + 16);
    for (int y = 0; y < height; ++y) {
        for (auto& b : row)
            b = in.byte();
        context->putRow(y, 0, width, row.data());
    }
    context->flush();
    return image;
}

std::unique_ptr<VellFilters::SpanProviderInterface> shapeOf(Input& in, int kind, int flags)
{
    switch (kind) {
    case 0: {
        float const x = in.real();
        float const y = in.real();
        double const radius = in.real();
        return std::make_unique<VellFilters::CircularClip>(Vell::Point2d(x, y), radius);
    }
    case 1: {
        float const x = in.real();
        float const y = in.real();
        float const sx = in.real();
        float const sy = in.real();
        double const sweep = in.real();
        double const width = in.real();
        return std::make_unique<VellFilters::WideArcClip>(Vell::Point2d(x, y), Vell::Vector2d(sx, sy), sweep, width);
    }
    case 2: {
        int const count = in.byte() % 64;
        std::vector<Vell::Point2d> vertices;
        for (int i = 0; i < count; ++i) {
            if ((flags & 4) != 0) {
                double const x = in.int16() / 4.0;
                vertices.emplace_back(x, in.int16() / 4.0);
            } else {
                double const x = in.real();
                vertices.emplace_back(x, in.real());
            }
        }
        auto const op = (flags & 8) != 0 ? VellFilters::PolygonalClip::Union : VellFilters::PolygonalClip::Intersection;
        return std::make_unique<VellFilters::PolygonalClip>(count, vertices.data(), op);
    }
    default: {
        Vell::ImagePixel key(DMA::kPixelGray);
        std::unique_ptr<Vell::Image> stencil = stencilImage(in, key);
        return std::make_unique<InternalFilters::StencilClip>(stencil.get(), key);
    }
    }
}

void shapes(Input& in)
{
    int const width = 1 + in.byte() % 200;
    int const height = 1 + in.byte() % 120;
    std::vector<std::unique_ptr<VellFilters::SpanProviderInterface>> made;
    std::vector<Vell::Offset> offsets;
    std::vector<VellFilters::SpanFilter::Operation> operations;
    while (in.more() && made.size() < 6) {
        int const kind = in.byte() % 4;
        int const flags = in.byte();
        int const x = in.int16();
        int const y = in.int16();
        made.push_back(shapeOf(in, kind, flags));
        offsets.emplace_back(x, y);
        operations.push_back((flags & 2) != 0 ? static_cast<VellFilters::SpanFilter::Operation>(7)
                                              : (flags & 1) != 0 ? VellFilters::SpanFilter::Inside
                                                                 : VellFilters::SpanFilter::Outside);
        walk(*made.back());
        std::unique_ptr<VellFilters::SpanProviderInterface> copy(made.back()->clone());
        walk(*copy);
    }

    Vell::RgbGrayModel const gray;
    static std::uint8_t const level = 7;
    VellFilters::SpanFilter filter(new FuzzRows(gray, Vell::Size(width, height), &level, 1));
    for (std::size_t i = 0; i < made.size(); ++i)
        filter.appendSpanProvider(*made[i], offsets[i], operations[i]);
    Vell::DataBuffer row(filter.bytesPerRow());
    for (int y = 0; y < height; ++y) {
        filter.getNextRow(row);
        int const n = filter.numSpans();
        if (n < 0 || n > width)
            __builtin_trap();
        long long end = 0;
        for (int i = 0; i < n; ++i) {
            int x = 0;
            int length = 0;
            // Outside gaps take in a column of each neighbouring run, so runs may share one.
            if (!filter.getNextSpan(x, length) || length <= 0 || x < 0 ||
                static_cast<long long>(x) + length > width || x < end)
                __builtin_trap();
            end = static_cast<long long>(x) + length - 1;
        }
    }
}

// Selects the unfilled pixels of one level.
class LevelFill : public VellFilters::FillPixelSelectorBase {
public:
    LevelFill(Vell::ImageContext* target, unsigned char level, Vell::ImagePixel fill, Vell::BoundingBox bounds)
        : FillPixelSelectorBase(target, fill), mLevel(level), mBounds(bounds)
    {
    }
    bool isSelected(int x, int y) override
    {
        // The fill must never ask beyond its bounds.
        if (x < mBounds.minX || x > mBounds.maxX || y < mBounds.minY || y > mBounds.maxY)
            __builtin_trap();
        return mTarget->getPixel(x, y).data()[0] == mLevel && !alreadySelected(x, y);
    }

private:
    unsigned char mLevel;
    Vell::BoundingBox mBounds;
};

void fill(Input& in)
{
    int const width = 1 + in.byte() % 64;
    int const height = 1 + in.byte() % 48;
    int const levels = 2 + in.byte() % 3;
    Vell::Offset seed(in.byte() % (width + 2) - 1, in.byte() % (height + 2) - 1);
    int const cellWidth = in.byte() % 71;
    int const cellHeight = in.byte() % 71;
    auto const type = static_cast<VellFilters::ExplodeSelect::Type>(in.byte());
    int const horizontal = in.byte();
    int const vertical = in.byte();
    int const left = std::min(horizontal & 15, width - 1);
    int const right = std::max(left, width - 1 - (horizontal >> 4));
    int const top = std::min(vertical & 15, height - 1);
    int const bottom = std::max(top, height - 1 - (vertical >> 4));

    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels)
        p = static_cast<unsigned char>(in.byte() % levels);
    Vell::RgbGrayModel const gray;
    Vell::Image image(Vell::Size(width, height), &gray, Vell::ImagePixel(gray.pixelType()), Vell::DataModel::kTileSizeAny);
    std::unique_ptr<Vell::ImageContext> context(image.createContext(Vell::ImageContext::kReadWrite, 4));
    for (int y = 0; y < height; ++y)
        context->putRow(y, 0, width, pixels.data() + static_cast<std::size_t>(y) * width);
    Vell::ImagePixel paint(gray.pixelType());
    paint.data()[0] = 9;

    Vell::BoundingBox const bounds(left, top, right, bottom);
    bool const inside = seed.x >= left && seed.x <= right && seed.y >= top && seed.y <= bottom;
    unsigned char const level = inside ? pixels[static_cast<std::size_t>(seed.y) * width + seed.x] : 0;
    LevelFill selector(context.get(), level, paint, bounds);
    VellFilters::ExplodeSelect explode(&selector, bounds);
    if (cellWidth != 0 || cellHeight != 0)
        explode.setCellSize(Vell::Size(cellWidth, cellHeight));
    if (explode.select(seed, type) != inside)
        __builtin_trap();

    // The region by breadth-first search.
    std::vector<unsigned char> region(pixels.size(), 0);
    if (inside) {
        bool const diagonal = type == VellFilters::ExplodeSelect::EightWay;
        std::deque<Vell::Offset> queue{seed};
        region[static_cast<std::size_t>(seed.y) * width + seed.x] = 1;
        while (!queue.empty()) {
            Vell::Offset const p = queue.front();
            queue.pop_front();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int const x = p.x + dx;
                    int const y = p.y + dy;
                    if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0) || x < left || x > right || y < top ||
                        y > bottom)
                        continue;
                    std::size_t const i = static_cast<std::size_t>(y) * width + x;
                    if (region[i] == 0 && pixels[i] == level) {
                        region[i] = 1;
                        queue.push_back(Vell::Offset(x, y));
                    }
                }
        }
    }
    std::vector<unsigned char> after(pixels.size() + 8);
    for (int y = 0; y < height; ++y)
        context->getRow(y, 0, width, after.data() + static_cast<std::size_t>(y) * width);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if ((after[i] == 9) != (region[i] == 1))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzzSession("clip-fuzz");
    Input in(data, size);
    try {
        if (in.byte() % 2 == 0)
            shapes(in);
        else
            fill(in);
    } catch (Vell::VELLException* e) {
        // Refusals are the library's own.
        delete e;
    }
    return 0;
}
