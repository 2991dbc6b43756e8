// Files of the test encoder decoded by the MG2 decoder: against the encoder's own reconstruction
// and the source within the bin-width bound, strip heights, coarsest and magnified scales, another
// dither table, virtual supports and the Huffman code limits.
#include "MG2TestEncoder.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/lti_metadataClassicalReader.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace MG2Encoder_test {

using namespace DororoDire;
using MG2Enc::Rect;
using MG2Enc::planeBounds;
using MG2Enc::sampleBound;

namespace {

// Encodes synthetic images, decodes the bytes again and measures how far the samples lie from the
// encoder's own reconstruction, from the source, or from another decode that must agree. One
// helper carries the whole decoding path: it opens the bytes as a stream, maps the wanted scene to
// stored coordinates, decodes strip by strip and returns the samples as doubles. Two measuring
// functions turn such a result into a largest or a root mean square error. The stream is closed
// after writing, so whoever reads it directly must open it first.
std::unique_ptr<LTIODynamicMemStream> memoryStream(std::vector<unsigned char> const& bytes)
{
    auto stream = std::make_unique<LTIODynamicMemStream>();
    stream->initialize(static_cast<unsigned int>(bytes.size() + 16), 2.0f);
    stream->open();
    stream->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    stream->close();
    return stream;
}

// Samples of each band row by row, widened to double so that one type serves all sample widths. A
// default-made object, with no bands, stands for a failed decode.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::vector<double>> bands;
    double at(int band, int x, int y) const
    {
        // The index is y * width + x: with a width of 10, column 3 of row 2 is sample 23. Nothing
        // checks the range.
        return bands[static_cast<std::size_t>(band)][static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                                     static_cast<std::size_t>(x)];
    }
};

LTIPixel pixelOf(int bands, LTIDataType type)
{
    // Meant for 1, 3 or 4 bands; any other count would be labelled FourColor.
    LTIColorSpace const space = bands == 1 ? LTIColorSpace::Gray : bands == 3 ? LTIColorSpace::RGB : LTIColorSpace::FourColor;
    return LTIPixel(space, static_cast<unsigned short>(bands), type);
}

// A scene of the file (in the image's own coordinates at the scale, through the virtual support)
// decoded in strips of the height (0: one strip).
Decoded decode(std::vector<unsigned char> const& bytes, bool dithered, int scale, unsigned int stripHeight,
               LTIDataType type = LTIDataType::Uint8, Rect const* wanted = nullptr, Encryption const* cipher = nullptr,
               LT_STATUS* failure = nullptr)
{
    Decoded out;
    std::unique_ptr<LTIODynamicMemStream> stream = memoryStream(bytes);
    MG2DBInfo* db = new MG2FileDBInfo(stream.get(), cipher, dithered, false, false);
    // Declared after the stream and before the decoder, so destruction runs decoder, database,
    // stream, and neither outlives what it reads from.
    std::unique_ptr<MG2DBInfo> owner(db);
    EXPECT_EQ(static_cast<MG2FileDBInfo*>(db)->init(), 0u);
    LTIGeomDim<int> const dims = db->getDimsAtScale(scale);
    // Without a wanted scene the whole image is taken, in the size the file presents at that
    // scale.
    Rect const scene = wanted != nullptr ? *wanted : Rect(0, 0, dims.width - 1, dims.height - 1);
    Rect stored;
    int storedScale = 0;
    // The decoder works in stored coordinates, so the scene goes through the file's virtual
    // support first. With a support of (3,2)-(33,22) and a scale offset of 1, the scene
    // (0,0)-(30,20) at scale 0 stands for (3,2)-(33,22) at scale 1.
    EXPECT_EQ(db->getRealSupport(scene, scale, stored, storedScale), 0u);
    MG2Decoder decoder(db, nullptr);
    EXPECT_EQ(decoder.initialize(), 0u);
    unsigned int const rows = static_cast<unsigned int>(scene.y1 - scene.y0 + 1);
    // Height 0 is this helper's sign for a single strip and must be replaced, because begin
    // refuses it.
    EXPECT_EQ(decoder.begin(stored, static_cast<signed char>(storedScale), stripHeight == 0 ? rows : stripHeight), 0u);
    Rect const clipped = decoder.getClippedScene();
    out.width = clipped.x1 - clipped.x0 + 1;
    out.height = clipped.y1 - clipped.y0 + 1;
    int const bands = static_cast<int>(db->getNumBands());
    LTISceneBuffer buffer(pixelOf(bands, type), static_cast<unsigned int>(out.width), static_cast<unsigned int>(out.height),
                          nullptr);
    for (unsigned int k = 0; k < decoder.getNumStrips(); ++k) {
        Rect const strip = decoder.getStripRect(k);
        // The window's first row is counted from the top of the clipped scene, where the buffer
        // begins.
        LTISceneBuffer window(buffer, 0, static_cast<unsigned int>(strip.y0 - clipped.y0), static_cast<unsigned int>(out.width),
                              static_cast<unsigned int>(strip.y1 - strip.y0 + 1));
        LT_STATUS const status = decoder.decodeStrip(window);
        // With a failure pointer an error is handed back quietly and the result is empty. Without
        // one, the expectation below reports it and the result is empty too.
        if (failure != nullptr && status != 0) {
            *failure = status;
            decoder.end();
            return Decoded{};
        }
        EXPECT_EQ(status, 0u) << "strip " << k;
        if (status != 0)
            return Decoded{};
    }
    EXPECT_EQ(decoder.end(), 0u);
    std::size_t const n = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    for (int b = 0; b < bands; ++b) {
        void const* p = buffer.getTotalBandData(static_cast<unsigned short>(b));
        std::vector<double> v(n);
        // The cast must follow the type the buffer was made with; anything that is neither 8 nor
        // 16 bits wide is read as float.
        for (std::size_t i = 0; i < n; ++i)
            v[i] = type == LTIDataType::Uint8    ? static_cast<unsigned char const*>(p)[i]
                   : type == LTIDataType::Uint16 ? static_cast<unsigned short const*>(p)[i]
                                                 : static_cast<float const*>(p)[i];
        out.bands.push_back(std::move(v));
    }
    return out;
}

LTIDataType typeOf(MG2Enc::SourceImage const& src) { return src.sixteenBit ? LTIDataType::Uint16 : LTIDataType::Uint8; }

// Both figures are taken over all bands together and in sample units.
struct ErrorStats {
    double most = 0.0;
    double rms = 0.0;
};

// x0 and y0 say where the decoded picture's top left pixel lies in the source, so a window can be
// compared without cutting the source. There must be at least one pixel, since the mean divides by
// their number.
ErrorStats compareToSource(Decoded const& d, MG2Enc::SourceImage const& src, int x0 = 0, int y0 = 0)
{
    ErrorStats e;
    double sum = 0.0;
    std::size_t n = 0;
    for (int b = 0; b < src.bands; ++b)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                double const diff = d.at(b, x, y) - src.at(b, x0 + x, y0 + y);
                e.most = std::max(e.most, std::fabs(diff));
                sum += diff * diff;
                ++n;
            }
    e.rms = std::sqrt(sum / static_cast<double>(n));
    return e;
}

// The largest difference between the decoder's samples and the encoder's own reconstruction.
double offReconstruction(Decoded const& d, MG2Enc::Encoded const& enc, double top, int scale = 0)
{
    std::vector<std::vector<double>> const expected = MG2Enc::toSamples(MG2Enc::reconstruct(enc, scale), top);
    // A wrong band count or size returns a figure far above any tolerance, so the caller's limit
    // fails instead of the loop reading out of range. The band counts are compared first, which
    // keeps bands[0] from being touched in an empty result.
    if (d.bands.size() != expected.size() || d.bands[0].size() != expected[0].size())
        return 1e9;
    double most = 0.0;
    for (std::size_t b = 0; b < expected.size(); ++b)
        for (std::size_t i = 0; i < expected[b].size(); ++i)
            most = std::max(most, std::fabs(d.bands[b][i] - expected[b][i]));
    return most;
}

// One row of the parameter table. The field what becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct FixtureCase {
    char const* what;
    int width, height, bands;
    bool sixteenBit;
    int levels;
    bool dithered;
    float binWidth;
    int blockWidth, blockHeight, recordWidth, recordHeight;
    bool writeZeroBands;
};

// Lets GoogleTest print the case by name in messages instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, FixtureCase const& c) { return os << c.what; }

class MG2EncoderFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MG2EncoderFixtures, DecodeWithinTheBinWidthBoundAndTheReconstruction)
{
    FixtureCase const& c = GetParam();
    MG2Enc::SourceImage const src = MG2Enc::syntheticImage(c.width, c.height, c.bands, c.sixteenBit, 7);
    MG2Enc::Options opt;
    opt.levels = c.levels;
    opt.dithered = c.dithered;
    opt.binWidth = c.binWidth;
    opt.blockWidth = c.blockWidth;
    opt.blockHeight = c.blockHeight;
    opt.recordWidth = c.recordWidth;
    opt.recordHeight = c.recordHeight;
    opt.writeZeroBands = c.writeZeroBands;
    MG2Enc::Encoded const enc = MG2Enc::encode(src, opt);
    Decoded const d = decode(enc.bytes, c.dithered, 0, 64, typeOf(src));
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    // One step is allowed because decoder and reconstruction may fall on either side of a whole
    // number by a rounding error, and the conversion to samples truncates.
    EXPECT_LE(offReconstruction(d, enc, src.top()), 1.0);
    // Every coarser scale too, each subband's bin width scaled for it.
    for (int scale = 1; scale <= c.levels; ++scale)
        EXPECT_LE(offReconstruction(decode(enc.bytes, c.dithered, scale, 64, typeOf(src)), enc, src.top(), scale), 1.0)
            << "scale " << scale;
    // The encoder's bins give a limit per plane, which sampleBound carries over to samples. The
    // limit for the largest error and the tighter kind for the root mean square are computed
    // separately, the flags selecting which.
    double const bound = sampleBound(planeBounds(enc, c.bands, false), src.top());
    double const rmsBound = sampleBound(planeBounds(enc, c.bands, true), src.top(), true);
    ErrorStats const e = compareToSource(d, src);
    EXPECT_LE(e.most, bound);
    EXPECT_LE(e.rms, rmsBound);
}

// Every band count, both sample widths, 1 to 6 levels, dither on and off, blocks and records that
// do and do not divide the subbands, and bands of zeros written out.
INSTANTIATE_TEST_SUITE_P(
    Cases, MG2EncoderFixtures,
    ::testing::Values(FixtureCase{"gray8_1level", 37, 29, 1, false, 1, true, 2.0f, 64, 64, 32, 16, false},
                      FixtureCase{"gray8_6levels_plain", 130, 97, 1, false, 6, false, 1.0f, 16, 24, 7, 5, false},
                      FixtureCase{"gray16_3levels", 75, 64, 1, true, 3, true, 300.0f, 32, 32, 32, 32, false},
                      FixtureCase{"rgb8_4levels", 96, 80, 3, false, 4, true, 4.0f, 20, 16, 8, 8, false},
                      FixtureCase{"rgb8_coarse_zeros", 66, 41, 3, false, 2, false, 40.0f, 16, 16, 16, 4, true},
                      FixtureCase{"rgb16_5levels", 70, 66, 3, true, 5, true, 256.0f, 64, 64, 13, 11, false},
                      FixtureCase{"cmyk8_2levels", 64, 50, 4, false, 2, true, 2.0f, 32, 32, 16, 16, false},
                      FixtureCase{"cmyk16_6levels", 100, 40, 4, true, 6, false, 500.0f, 64, 8, 64, 8, false},
                      FixtureCase{"thin_column", 1, 45, 3, false, 3, true, 1.0f, 8, 8, 4, 4, false}),
    [](::testing::TestParamInfo<FixtureCase> const& info) { return std::string(info.param.what); });

TEST(MG2Encoder, StripHeightsAgreeExactly)
{
    for (int bands : {1, 3}) {
        MG2Enc::SourceImage const src = MG2Enc::syntheticImage(83, 71, bands, false, 11);
        MG2Enc::Options opt;
        opt.levels = 4;
        opt.binWidth = 3.0f;
        // Records of 10 by 6 fit neither the blocks of 16 nor the strips of 1, 7 and 64 rows, so
        // strip borders fall inside records.
        opt.blockWidth = opt.blockHeight = 16;
        opt.recordWidth = 10;
        opt.recordHeight = 6;
        MG2Enc::Encoded const enc = MG2Enc::encode(src, opt);
        for (int scale : {0, 2}) {
            Decoded const whole = decode(enc.bytes, true, scale, 0);
            for (unsigned int strip : {1u, 7u, 64u}) {
                Decoded const d = decode(enc.bytes, true, scale, strip);
                // Compared without tolerance: the decoder must reach the same bytes however the
                // scene is cut.
                EXPECT_EQ(d.bands, whole.bands) << bands << " bands, scale " << scale << ", strips of " << strip;
            }
        }
    }
}

// At the coarsest scale only the low band is decoded: its coefficients over the low band's gain
// (1.5133... per level). Magnified once, the image is the inverse transform of itself with zero
// details: one forward level takes it back.
TEST(MG2Encoder, CoarsestAndMagnifiedScales)
{
    MG2Enc::SourceImage const src = MG2Enc::syntheticImage(61, 44, 1, false, 5, 0.2, 0.8);
    MG2Enc::Options opt;
    opt.levels = 3;
    opt.binWidth = 2.0f;
    MG2Enc::Encoded const enc = MG2Enc::encode(src, opt);

    Decoded const coarse = decode(enc.bytes, true, opt.levels, 64, LTIDataType::Float32);
    // Subband 0 at the deepest level is the low band, whose size the coarsest picture must have.
    MG2Enc::SubbandPlace const low = MG2Enc::subbandPlace(src.width, src.height, opt.levels, 0);
    ASSERT_EQ(coarse.width, low.width);
    ASSERT_EQ(coarse.height, low.height);
    // The gain multiplies up once per level, so for three levels it is 1.5133 cubed, about 3.466.
    double const gain = std::pow(1.5133281569763917, opt.levels);
    for (int y = 0; y < low.height; ++y)
        for (int x = 0; x < low.width; ++x)
            EXPECT_NEAR(coarse.at(0, x, y) - 0.5, enc.dequantised[0].at(x, y) / gain, 1e-3) << x << "," << y;

    Decoded const full = decode(enc.bytes, true, 0, 64, LTIDataType::Float32);
    Decoded const big = decode(enc.bytes, true, -1, 64, LTIDataType::Float32);
    ASSERT_EQ(big.width, 2 * src.width);
    ASSERT_EQ(big.height, 2 * src.height);
    MG2Enc::Plane<double> p(big.width, big.height);
    // The half has to go before the transform, or it would be filtered along with the picture.
    for (std::size_t i = 0; i < p.v.size(); ++i)
        p.v[i] = big.bands[0][i] - 0.5;
    // After one level the top left quarter, of the source's size, is the low band and the rest is
    // detail. Undoing a magnification that put in no detail must leave that rest close to zero.
    MG2Enc::forwardTransform(p, 1);
    double detail = 0.0;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x)
            if (x >= src.width || y >= src.height)
                detail = std::max(detail, std::fabs(p.at(x, y)));
            else
                EXPECT_NEAR(p.at(x, y) / 1.5133281569763917, full.at(0, x, y) - 0.5, 2e-3) << x << "," << y;
    EXPECT_LT(detail, 2e-3);
}

TEST(MG2Encoder, AnotherDitherTableStaysWithinAQuarterBinMore)
{
    std::unique_ptr<MG2Enc::DitherTableData> const other = MG2Enc::anotherDitherTable(99);
    double most = 0.0;
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c)
            most = std::max(most, std::fabs(static_cast<double>(other->v[r][c]) - dither_table[r][c]));
    // The tables are compared entry by entry in fractions of a bin. The limits below are built on
    // this difference, so the test stops if it reaches half a bin.
    ASSERT_LT(most, 0.5);
    for (int bands : {1, 3}) {
        MG2Enc::SourceImage const src = MG2Enc::syntheticImage(90, 70, bands, false, 21);
        MG2Enc::Options opt;
        opt.levels = 3;
        opt.binWidth = 6.0f;
        MG2Enc::Encoded const same = MG2Enc::encode(src, opt);
        // Only the encoder is given the other table; decoding goes on using dither_table, which
        // causes the mismatch being measured.
        opt.ditherTable = other->v;
        MG2Enc::Encoded const elsewhere = MG2Enc::encode(src, opt);

        // The low band of a gray image shows the dither's effect coefficient by coefficient.
        if (bands == 1) {
        Decoded const a = decode(same.bytes, true, opt.levels, 64, LTIDataType::Float32);
        Decoded const b = decode(elsewhere.bytes, true, opt.levels, 64, LTIDataType::Float32);
        double const gain = std::pow(1.5133281569763917, opt.levels);
        // The low band's bin width after the gain is divided out, thus in the units of the
        // coarsest samples.
        double const w = same.step[0][0] / gain;
        double sumA = 0.0, sumB = 0.0, worst = 0.0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                // The coefficient before quantisation, so the errors below contain the
                // quantisation and the dither but no loss from other bands.
                double const truth = same.coefficients[0].at(x, y) / gain;
                double const ea = a.at(0, x, y) - 0.5 - truth, eb = b.at(0, x, y) - 0.5 - truth;
                sumA += ea * ea;
                sumB += eb * eb;
                worst = std::max(worst, std::fabs(eb));
            }
        double const n = static_cast<double>(a.width) * a.height;
        // The own table is allowed 0.56 of a bin, and the other adds at most its largest
        // difference. If that were 0.4 and the bin 2 wide, the limit would be 0.96 * 2 = 1.92,
        // plus a little for float rounding.
        EXPECT_LE(worst, (0.56 + most) * w + 1e-3);
        // The root mean square is held against the matching table's own result, so it measures
        // only what the mismatch adds.
        EXPECT_LE(std::sqrt(sumB / n), std::sqrt(sumA / n) + 0.25 * w);
        }

        // Whole images: within the bound widened by the tables' difference, and a quarter of
        // the finest luminance bin width more than the same table's error.
        Decoded const da = decode(same.bytes, true, 0, 64);
        Decoded const db = decode(elsewhere.bytes, true, 0, 64);
        EXPECT_LE(compareToSource(db, src).most, sampleBound(planeBounds(elsewhere, bands, false, most), 255.0));
        EXPECT_LE(compareToSource(db, src).rms, compareToSource(da, src).rms + 0.25 * same.step.back()[0]);
    }
}

// The image presented through a virtual support: a window of the stored image at scale 0, or of
// its half-size image with a scale offset of 1.
TEST(MG2Encoder, VirtualSupport)
{
    MG2Enc::SourceImage const src = MG2Enc::syntheticImage(80, 60, 3, false, 3);
    struct Case {
        Rect support;
        // Corners are inclusive, so the first case shows 48 by 31 pixels and the second 31 by 21,
        // taken from the 40 by 30 half-size picture.
        int scale;
    } const cases[] = {{Rect(9, 5, 9 + 47, 5 + 30), 0}, {Rect(3, 2, 3 + 30, 2 + 20), 1}};
    for (Case const& c : cases) {
        MG2Enc::Options opt;
        opt.levels = 3;
        opt.binWidth = 2.0f;
        opt.virtualSupport = true;
        opt.support = c.support;
        opt.virtualScale = c.scale;
        MG2Enc::Encoded const enc = MG2Enc::encode(src, opt);
        // No scene is passed, so the size comes from the file itself and shows whether the virtual
        // support was written and read.
        Decoded const view = decode(enc.bytes, true, 0, 16);
        ASSERT_EQ(view.width, c.support.x1 - c.support.x0 + 1);
        ASSERT_EQ(view.height, c.support.y1 - c.support.y0 + 1);
        // The same pixels through a file without the group, at the stored scale.
        opt.virtualSupport = false;
        MG2Enc::Encoded const plain = MG2Enc::encode(src, opt);
        Rect const window = c.support;
        // Asks the plain file for the stored rectangle directly. Both decodes read the same
        // coefficients, hence the exact comparison.
        Decoded const crop = decode(plain.bytes, true, c.scale, 16, LTIDataType::Uint8, &window);
        EXPECT_EQ(view.bands, crop.bands) << "scale " << c.scale;
        // Only at full size do pixels match the source one to one; the support's corner tells
        // where to start in it.
        if (c.scale == 0) {
            EXPECT_LE(compareToSource(view, src, c.support.x0, c.support.y0).most,
                      sampleBound(planeBounds(enc, 3, false), 255.0));
        }
    }
}

// The metadata block of a file, read as a reader reads it.
void readMetadata(std::vector<unsigned char> const& bytes, LTIMetadataDatabase& db)
{
    std::unique_ptr<LTIODynamicMemStream> stream = memoryStream(bytes);
    // memoryStream left it closed. The fatal checks in here leave only this function, so a caller
    // goes on with an empty database after a failure and must check what it fetches.
    ASSERT_EQ(stream->open(), 0u);
    unsigned int offset = 0;
    ASSERT_EQ(MG2FileDBInfo::getMetadataOffset(*stream, offset), 0u);
    // An offset of 0 would mean there is no metadata block to seek to.
    ASSERT_NE(offset, 0u);
    ASSERT_EQ(stream->seek(offset, LTIO_SEEK_DIR_BEG), 0u);
    unsigned char marker[2] = {};
    // The two marker bytes are consumed here because the reader has to start right behind them.
    ASSERT_EQ(stream->read(marker, 2), 2u);
    EXPECT_EQ(marker[0], 0xFF);
    EXPECT_EQ(marker[1], 0xD1);
    LTIMetadataClassicalReader reader(db, *stream);
    EXPECT_EQ(reader.read(), 0u);
    stream->close();
}

// Returns an empty vector when the record is missing or has no array, so the callers' size checks
// fail instead of a null pointer being read. The record must hold bytes, since its number of
// values is taken as a number of bytes.
std::vector<unsigned char> bytesOf(LTIMetadataDatabase const& db, char const* name)
{
    LTIMetadataRecord const* record = nullptr;
    if (db.get(name, record) != 0 || record == nullptr)
        return {};
    unsigned int numDims = 0;
    unsigned int const* dims = nullptr;
    auto const* p = static_cast<unsigned char const*>(record->getArrayData(numDims, dims));
    return p == nullptr ? std::vector<unsigned char>{} : std::vector<unsigned char>(p, p + record->getNumValues());
}

// A locked fixture: the password's key text turns the stored key into the content key, which
// deciphers the signature and the band tables; the image then decodes as the unlocked one does.
TEST(MG2Encoder, LockedImage)
{
    MG2Enc::SourceImage const src = MG2Enc::syntheticImage(70, 50, 3, false, 8);
    MG2Enc::Options opt;
    opt.levels = 3;
    opt.binWidth = 2.0f;
    // Encoded before the password is set, so the two files differ in nothing but the lock.
    MG2Enc::Encoded const open = MG2Enc::encode(src, opt);
    opt.password = "marmot";
    MG2Enc::Encoded const locked = MG2Enc::encode(src, opt);

    LTIMetadataDatabase meta;
    readMetadata(locked.bytes, meta);
    LTIMetadataRecord const* lock = nullptr;
    ASSERT_EQ(meta.get("IMAGE::FILE_IS_LOCKED", lock), 0u);
    EXPECT_EQ(*static_cast<unsigned char const*>(lock->getScalarData()), 1);
    std::vector<unsigned char> const stored = bytesOf(meta, "IMAGE::KEY");
    std::vector<unsigned char> const signature = bytesOf(meta, "IMAGE::SIGNATURE");
    ASSERT_EQ(stored.size(), 72u);
    // The sizes are fatal checks because the comparison of the signature reads 32 bytes without
    // looking at the length.
    ASSERT_EQ(signature.size(), 32u);

    // Follows the order of unlocking: the password's key text sets the cipher, encrypting a copy
    // of the stored key yields the content key, and the same object is then keyed with that. The
    // stored key is copied because encrypt works in place and both passwords start from it.
    auto contentCipher = [&](char const* password) {
        auto c = std::make_unique<Encryption>();
        c->setKey(KeyProvider::transform(password, KeyProvider::LOCK_TYPE_PASSWORD).c_str());
        std::vector<unsigned char> key = stored;
        c->encrypt(key.data(), key.size());
        c->setKey(key.data(), key.size());
        return c;
    };
    // Deciphers a copy, so each cipher is tried on the signature as it was stored. Only the
    // content key brings out the expected text.
    auto signs = [&](Encryption const& c) {
        std::vector<unsigned char> text = signature;
        c.decrypt(text.data(), text.size());
        return std::memcmp(text.data(), "Heronfeld WillowPond, Kip., 5082", 32) == 0;
    };
    std::unique_ptr<Encryption> const right = contentCipher("marmot");
    std::unique_ptr<Encryption> const wrong = contentCipher("marmots");
    EXPECT_TRUE(signs(*right));
    EXPECT_FALSE(signs(*wrong));

    Decoded const expected = decode(open.bytes, true, 0, 32);
    EXPECT_EQ(decode(locked.bytes, true, 0, 32, LTIDataType::Uint8, nullptr, right.get()).bands, expected.bands);
    LT_STATUS failure = 0;
    // Passing the failure pointer keeps an error status from failing the test. A wrong key may
    // make the tables undecodable or merely give other pixels, and both count as locked.
    Decoded const garbled = decode(locked.bytes, true, 0, 32, LTIDataType::Uint8, nullptr, wrong.get(), &failure);
    EXPECT_TRUE(failure != 0 || garbled.bands != expected.bands);
}

// Code lengths are limited to 16 bits and the code stays complete; a single symbol still gets a
// code. Fibonacci counts make the plain Huffman code as deep as it gets.
TEST(MG2Encoder, HuffmanCodesAreLimitedAndComplete)
{
    std::array<std::uint64_t, 256> freq{};
    std::uint64_t a = 1, b = 1;
    for (int s = 0; s < 40; ++s) {
        // Symbols 107 to 146 get the counts 1, 1, 2, 3, 5 and so on. Without a limit, 40 such
        // counts would lead to codes 39 bits long.
        freq[static_cast<std::size_t>(107 + s)] = a;
        std::uint64_t const next = a + b;
        a = b;
        b = next;
    }
    MG2Enc::HuffmanTable const t = MG2Enc::buildHuffman(freq);
    double kraft = 0.0;
    int codes = 0;
    for (int len = 1; len <= 16; ++len) {
        // Adds up the share of the code space in use: a code of length n takes 2 to the power -n.
        // A sum of 1 means no gap and no overlap, as with two 1-bit codes. The terms are powers of
        // two, so the sum is exact.
        kraft += t.bits[len - 1] * std::ldexp(1.0, -len);
        codes += t.bits[len - 1];
    }
    EXPECT_EQ(codes, 40);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    EXPECT_EQ(t.length[107], 16); // the rarest
    // The most frequent symbol must not have a longer code than the next one.
    EXPECT_LE(t.length[146], t.length[145]);

    std::array<std::uint64_t, 256> one{};
    one[3] = 10;
    MG2Enc::HuffmanTable const single = MG2Enc::buildHuffman(one);
    // A lone symbol gets one 1-bit code, although that fills only half of the code space; a length
    // of 0 would leave nothing to write.
    EXPECT_EQ(single.bits[0], 1);
    EXPECT_EQ(single.length[3], 1);

    // A bin width this fine gives indices beyond the literals: the 8- and 16-bit explicit forms,
    // with rare bright specks in the finest bands.
    MG2Enc::SourceImage src = MG2Enc::syntheticImage(128, 128, 1, false, 1);
    VellTest::SplitMix64 rng(4);
    // About three samples in a thousand are raised by up to 59 and held at 255. The seed is fixed,
    // so the specks are the same in each run.
    for (std::uint16_t& v : src.planes[0])
        v = static_cast<std::uint16_t>(std::min<std::uint64_t>(255, v + (rng.next() % 1000 < 3 ? rng.next() % 60 : 0)));
    MG2Enc::Options opt;
    opt.levels = 2;
    // A rise of 59 is 1180 times this width, far more than 8 bits can hold.
    opt.binWidth = 0.05f;
    MG2Enc::Encoded const enc = MG2Enc::encode(src, opt);
    EXPECT_LE(offReconstruction(decode(enc.bytes, true, 0, 64), enc, 255.0), 1.0);
}

} // namespace

} // namespace MG2Encoder_test
