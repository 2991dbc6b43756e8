/*
 * Rewrites rows in place so that transparency is carried by a single key value instead of by
 * alpha. The constructor studies the input's model once and settles the key, the replacement, the
 * index table and whether rows are rewritten at all; getNextRow then pulls a row from the input
 * into the caller's buffer and applies that decision. convertColor puts a single pixel through the
 * upstream conversion and then through the same key or table, so a colour can follow the rows.
 * When the model does not qualify, rows and colours pass as the input gives them.
 */
#include "Vell/KeyColorMapper.h"

#include "Vell/DataBuffer.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/StringBuffer.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

// The key and its replacement as bytes red (or blue), green, blue (or red), alpha: green 1
// marks the key in either channel order.
constexpr std::uint32_t kKeyWord = 0x00000100u;          // 0, 1, 0, 0
constexpr std::uint32_t kVisibleKeyWord = 0xFF000100u;   // 0, 1, 0, 255
constexpr std::uint32_t kReplacementWord = 0xFF000000u;  // 0, 0, 0, 255

void setBytes(ImagePixel& pixel, std::uint32_t word)
{
    unsigned char* v = pixel.data();
    // Shifting puts the word's low byte first whatever the machine's byte order, which matches how
    // mapRgba assembles its words.
    for (int i = 0; i < 4; ++i)
        v[i] = static_cast<unsigned char>(word >> (8 * i));
}

// Alpha of level or entry i of a gray or palette model; null when the model is neither.
template <class Model>
bool anyTransparent(DataModel const* model)
{
    auto const* typed = dynamic_cast<Model const*>(model);
    if (typed == nullptr)
        return false;
    for (int i = 0; i < 256; ++i) {
        if (typed->alpha(i) == 0)
            return true;
    }
    return false;
}

// The reference casts throw std::bad_cast on a model of another class, so the constructor tests
// the class before it calls this.
std::uint8_t alphaOf(DataModel const* model, int index)
{
    if (model->dataModelType() == DataModelAttributes::kRgbGrayModel)
        return dynamic_cast<RgbGrayModel const&>(*model).alpha(index);
    return dynamic_cast<RgbPaletteModel const&>(*model).alpha(index);
}

} // namespace

// Looks at the model's alpha and not at how pixels are stored. The constructor also demands 32-bit
// storage for RGB and 8-bit indices, so a mapper may stay inactive where this answers true.
bool KeyColorMapper::hasAlpha(DataModel const* model)
{
    if (model == nullptr)
        return false;
    switch (model->dataModelType()) {
    case DataModelAttributes::kRgbModel:
        return model->bitsUsedPerPixel() == 32;
    case DataModelAttributes::kRgbGrayModel:
        return anyTransparent<RgbGrayModel>(model);
    case DataModelAttributes::kRgbPaletteModel:
        return anyTransparent<RgbPaletteModel>(model);
    default:
        return false;
    }
}

KeyColorMapper::KeyColorMapper(RowProviderInterface* rows)
    : mHeight(0), mWidth(0), mRowsDelivered(0), mKey(DataModelAttributes::kPixel1),
      mReplacement(DataModelAttributes::kPixel1), mInputType(DataModelAttributes::kPlainDataModel), mMap{},
      mActive(false)
{
    connectInput(rows);
    Size const size = rows != nullptr ? rows->size() : Size(0, 0);
    init(size);
    mWidth = std::max(size.width, 0);
    mHeight = std::max(size.height, 0);

    DataModel const* model = input(0)->dataModel();
    mInputType = model->dataModelType();
    // The key has the model's pixel type even when the mapper stays inactive; getKeyColor returns
    // it either way.
    mKey = ImagePixel(model->pixelType());
    mReplacement = ImagePixel(model->pixelType());
    // Starts as the identity, so an index that is not transparent maps to itself.
    for (int i = 0; i < 256; ++i)
        mMap[i] = static_cast<std::uint8_t>(i);

    switch (mInputType) {
    case DataModelAttributes::kRgbModel:
        // Rows are rewritten four bytes a pixel: only 32-bit RGBA storage qualifies.
        if (model->bitsUsedPerPixel() == 32 && model->bitsPerPixel() == DataModelAttributes::kBits32) {
            mActive = true;
            setBytes(mKey, kKeyWord);
            setBytes(mReplacement, kReplacementWord);
        }
        break;
    case DataModelAttributes::kRgbGrayModel:
    case DataModelAttributes::kRgbPaletteModel: {
        // Indices are rewritten a byte a pixel: narrower packed indices pass unchanged.
        bool const typed = mInputType == DataModelAttributes::kRgbGrayModel
                               ? dynamic_cast<RgbGrayModel const*>(model) != nullptr
                               : dynamic_cast<RgbPaletteModel const*>(model) != nullptr;
        if (!typed || model->bitsPerPixel() != DataModelAttributes::kBits8)
            break;
        int key = -1;
        for (int i = 0; i < 256; ++i) {
            if (alphaOf(model, i) != 0)
                continue;
            // The lowest transparent index becomes the key. With entries 5 and 9 transparent,
            // mMap[5] and mMap[9] are both 5 and the other indices stay. With none, mActive stays
            // false.
            if (key < 0) {
                key = i;
                mKey.data()[0] = static_cast<unsigned char>(i);
                mActive = true;
            }
            mMap[i] = static_cast<std::uint8_t>(key);
        }
        break;
    }
    default:
        break;
    }
}

KeyColorMapper::~KeyColorMapper() = default;

void KeyColorMapper::mapRgba(unsigned char* row) const
{
    for (int x = 0; x < mWidth; ++x) {
        unsigned char* p = row + 4 * static_cast<std::size_t>(x);
        std::uint32_t w = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        // Alpha is forced to 255 before the comparison, so a partly transparent pixel in the key's
        // colour is replaced as well. (10, 20, 30, 0) becomes (0, 1, 0, 0); (10, 20, 30, 128)
        // becomes (10, 20, 30, 255); (0, 1, 0, 7) becomes (0, 0, 0, 255).
        std::uint32_t const opaque = w | 0xFF000000u;
        std::uint32_t const visible = opaque == kVisibleKeyWord ? kReplacementWord : opaque;
        w = (w >> 24) == 0 ? kKeyWord : visible;
        p[0] = static_cast<unsigned char>(w);
        p[1] = static_cast<unsigned char>(w >> 8);
        p[2] = static_cast<unsigned char>(w >> 16);
        p[3] = static_cast<unsigned char>(w >> 24);
    }
}

// Needs one byte per index; the constructor activates index mapping for 8-bit storage alone.
void KeyColorMapper::mapIndices(unsigned char* row) const
{
    for (int x = 0; x < mWidth; ++x)
        row[x] = mMap[row[x]];
}

void KeyColorMapper::getNextRow(DataBuffer& row)
{
    int const bytes = bytesPerRow();
    if (row.numBytes() < bytes || (bytes > 0 && row.dataPtr() == nullptr))
        throw new ImageFilterException(AsciiStringBuffer("ImageFilter::getNextRow: row buffer too small"),
                                       ImageFilterException::kInvalidInput);
    // Past the last row the caller gets zero bytes and the input is not asked again.
    if (mRowsDelivered >= mHeight) {
        if (bytes > 0)
            std::memset(row.dataPtr(), 0, static_cast<std::size_t>(bytes));
        return;
    }
    // The input writes straight into the caller's buffer and the mapping then works there, with no
    // row of its own. The count rises after the read, so a read that throws does not count as
    // delivered.
    input(0)->getNextRow(row);
    ++mRowsDelivered;
    if (!mActive)
        return;
    if (mInputType == DataModelAttributes::kRgbModel)
        mapRgba(row.dataPtr());
    else
        mapIndices(row.dataPtr());
}

int KeyColorMapper::rowsRemaining() { return mHeight - mRowsDelivered; }

void KeyColorMapper::convertColor(ImagePixel& pixel) const
{
    // The upstream conversion may change the pixel's type, so the type checks below have to follow
    // it.
    ImageFilter::convertColor(pixel);
    if (!mActive)
        return;
    if (mInputType == DataModelAttributes::kRgbModel) {
        if (pixel.pixelType() != DataModelAttributes::kPixelRgba)
            return;
        // The key as a visible pixel would show it, (0, 1, 0, 255). Alpha 0 is tested first, so
        // this comparison concerns pixels that are to be seen.
        ImagePixel visibleKey = mKey;
        visibleKey.data()[3] = 255;
        if (pixel.data()[3] == 0)
            pixel = mKey;
        else if (pixel == visibleKey)
            pixel = mReplacement;
        return;
    }
    // The first data byte is the index and goes through the rows' table; a bitonal pixel is left
    // alone.
    if (pixel.pixelType() != DataModelAttributes::kPixelBitonal)
        pixel.data()[0] = mMap[pixel.data()[0]];
}

ImagePixel KeyColorMapper::getKeyColor() const { return mKey; }

} // namespace Vell
