// The test encoder's in-process interface: lossless images predict their own samples at full
// resolution and the model's low bands below it, truncated ones stay near them, GDAL sources
// read with their sample types, and unusable sources or options are refused.

#include "MG3ColorModel.h"
#include "MG3TestEncoder.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace MG3TestEncoder_test {

using namespace MrSidTest;

namespace {

// Makes repeatable samples that suit every sample type. The same seed and size give the same
// image, so a failing case can be run again.
SourceImage randomSource(unsigned w, unsigned h, unsigned bands, unsigned type, std::uint64_t seed)
{
    std::int32_t const lo = type == kSigned8 ? -128 : type == kSigned16 ? -32768 : 0;
    std::int32_t const hi = type == kUnsigned8 ? 255 : type == kSigned8 ? 127 : type == kUnsigned16 ? 65535 : 32767;
    SourceImage s;
    s.width = w;
    s.height = h;
    s.dataType = type;
    VellTest::SplitMix64 rng(seed);
    for (unsigned b = 0; b < bands; ++b) {
        std::vector<std::int32_t> v(std::size_t(w) * h);
        // A smooth ramp with noise, and the extremes at the corners.
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // The 21 leaves room for the shift of 7 per band: with up to four bands x + y + b
                // * 7 stays below w + h + 21, so the ramp itself stays in range. For 8-bit samples
                // at 37 x 29, x = 10, y = 5 and band 1 give 255 * 22 / 87 = 64.
                std::int64_t const ramp = lo + (std::int64_t(hi - lo) * (x + y + b * 7)) / (w + h + 21);
                // From -16 to 16, wide enough to fill the low planes. The clamp on the next line
                // is needed because of it.
                std::int64_t const noise = std::int64_t(rng.next() % 33) - 16;
                v[std::size_t(y) * w + x] = std::int32_t(std::min<std::int64_t>(hi, std::max<std::int64_t>(lo, ramp + noise)));
            }
        // Set after the loop so that noise cannot move them. Every band thus holds both ends of
        // its type's range, where an overflow in the transforms would show first.
        v.front() = lo;
        v.back() = hi;
        s.bands.push_back(std::move(v));
    }
    return s;
}

} // namespace

TEST(MG3TestEncoder, LosslessImagesPredictTheirSamplesAndLowBands)
{
    struct Case {
        unsigned w, h, bands, type, levels, s, transform;
        PlaneMode mode;
        double llShare;
    };
    // Each colour transform is paired with the band count that it needs, and transform 1 is used
    // with one band and with two. The last row has 0 levels, so only its full resolution is
    // checked.
    Case const cases[] = {
        {37, 29, 1, kUnsigned8, 3, 8, 1, PlaneMode::MQ, 0.0},
        {37, 29, 1, kSigned16, 2, 16, 1, PlaneMode::Mixed, 0.4},
        {40, 24, 3, kUnsigned8, 2, 8, kColorYIQ, PlaneMode::MQ, 0.0},
        {23, 30, 3, kUnsigned16, 3, 32, kColorYIQ, PlaneMode::Raw, 0.2},
        {19, 17, 4, kUnsigned8, 2, 4, kColorYIQK, PlaneMode::Mixed, 0.5},
        {16, 9, 2, kSigned8, 0, 8, 1, PlaneMode::MQ, 0.0},
    };
    // Numbers the cases from 1 and seeds both the source and the encoder.
    std::uint64_t seed = 0;
    for (Case const& c : cases) {
        SourceImage const src = randomSource(c.w, c.h, c.bands, c.type, ++seed);
        EncoderOptions o;
        o.levels = c.levels;
        o.subblockSize = c.s;
        o.colorTransform = c.transform;
        o.planeMode = c.mode;
        o.llShare = c.llShare;
        o.seed = seed;
        EncodedImage const img = encodeImage(src, o);
        // The planeset's size follows from the levels alone: 3 levels give 13 entries and 0 levels
        // give 1.
        ASSERT_EQ(img.planeset.size(), 4 * c.levels + 1);
        // Level 0 is full resolution. Every case keeps all planes, so the samples have to be
        // exactly those of the source, whatever the share or the plane coding.
        std::vector<Band> const full = expectedDecode(img, 0);
        for (unsigned b = 0; b < c.bands; ++b)
            ASSERT_EQ(full[b].values, src.bands[b]) << "case " << seed << " band " << b;
        // A moved share changes the coarser levels' low bands: only the first is the plain one.
        for (unsigned level = 1; level <= (c.llShare > 0 ? 1 : c.levels); ++level) {
            std::vector<Band> const low = expectedDecode(img, level);
            for (unsigned b = 0; b < c.bands; ++b) {
                // The first subband after this many forward steps is the image at that reduced
                // level. It is computed from the source band directly, without the colour
                // transform, which a lossless decode has undone.
                Band model = forwardTransform(src.bands[b].data(), c.w, c.h, level)[0];
                // A low band can overshoot the sample range. The expected image is held to that
                // range, so the model has to be clamped the same way before they are compared.
                for (std::int32_t& v : model.values)
                    v = std::min(std::max(v, img.rangeMin), img.rangeMax);
                ASSERT_EQ(low[b], model) << "case " << seed << " level " << level << " band " << b;
            }
        }
        // A lossless round trip would also succeed if the transform were skipped in both
        // directions, so this compares the coefficients before and after it. One changed subband
        // in band 1 is enough.
        if (c.transform != 1) {
            bool changed = false;
            for (std::size_t u = 0; u < img.coded[0].size(); ++u)
                changed = changed || !(img.coded[1][u] == img.subbands[1][u]);
            EXPECT_TRUE(changed) << "the colour transform ran";
        }
    }
}

TEST(MG3TestEncoder, TruncatedPlanesStayNearTheSource)
{
    // Cutting the last planes leaves an error that grows with the planes cut.
    SourceImage const src = randomSource(48, 40, 3, kUnsigned16, 77);
    // Holds the mean error of the previous round. It works only because the loop goes from all
    // planes to the fewest.
    double previous = 0.0;
    for (unsigned last : {31u, 26u, 22u}) {
        EncoderOptions o;
        o.levels = 3;
        o.subblockSize = 16;
        o.colorTransform = kColorYIQ;
        o.lastPlane = last;
        std::vector<Band> const got = expectedDecode(encodeImage(src, o), 0);
        double sum = 0.0;
        for (unsigned b = 0; b < 3; ++b)
            for (std::size_t i = 0; i < got[b].values.size(); ++i) {
                std::int32_t const v = got[b].values[i];
                // Cut planes can push a value past the range, so this checks that the expected
                // image is clamped to 16 bits.
                ASSERT_GE(v, 0);
                ASSERT_LE(v, 65535);
                sum += std::abs(v - src.bands[b][i]);
            }
        // Averaged over 3 bands of 48 * 40 samples, 5760 in all.
        double const mean = sum / (3.0 * 48 * 40);
        if (last == 31) {
            EXPECT_EQ(mean, 0.0);
        } else {
            EXPECT_GT(mean, previous);
            // The limit is four times the weight of the cut planes. Ending at plane 26 cuts 5
            // planes and allows a mean below 32 * 4 = 128, ending at 22 cuts 9 and allows 512 * 4
            // = 2048.
            EXPECT_LT(mean, double(1u << (31 - last)) * 4);
        }
        previous = mean;
    }
}

TEST(MG3TestEncoder, GdalSourcesKeepTheirSampleTypes)
{
    VellTest::TempDir dir;
    // No driver can be found by name until GDAL has registered them.
    GDALAllRegister();
    struct Case {
        GDALDataType type;
        // Signed bytes have the same GDAL type as unsigned ones here and differ only by a creation
        // option, so the type alone cannot tell the first two cases apart.
        bool signedByte;
        unsigned bands;
        unsigned expectType;
        std::int32_t lo, hi;
    };
    Case const cases[] = {
        {GDT_Byte, false, 1, kUnsigned8, 0, 255},
        {GDT_Byte, true, 1, kSigned8, -128, 127},
        {GDT_UInt16, false, 3, kUnsigned16, 0, 65535},
        {GDT_Int16, false, 4, kSigned16, -32768, 32767},
    };
    int n = 0;
    for (Case const& c : cases) {
        std::string const path = dir.file("src" + std::to_string(++n) + ".tif");
        // GDAL wants a list of changeable strings that ends with a null pointer.
        char* opts[] = {const_cast<char*>("PIXELTYPE=SIGNEDBYTE"), nullptr};
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 7, 5, int(c.bands), c.type,
                                     c.signedByte ? opts : nullptr);
        ASSERT_NE(ds, nullptr);
        double gt[6] = {440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0};
        GDALSetGeoTransform(ds, gt);
        // One list for each band, enough for the largest case with four.
        std::vector<std::int32_t> expect[4];
        for (unsigned b = 0; b < c.bands; ++b) {
            // The largest index is 34 * 5 + 3 = 173, which is also the divisor, so no value goes
            // past hi. For unsigned bytes, i = 10 in band 0 gives 255 * 50 / 173 = 73.
            for (int i = 0; i < 35; ++i)
                expect[b].push_back(c.lo + std::int32_t((std::int64_t(c.hi - c.lo) * (i * 5 + b)) / (34 * 5 + 3)));
            // Both ends of the range are set by hand, since rounding down and the shift per band
            // do not reach them in every band.
            expect[b][0] = c.lo;
            expect[b][34] = c.hi;
            // Signed bytes are written as their bit patterns, -128 as 128, because GDAL sees an
            // unsigned band and would clamp negative values to 0. The expected list keeps the
            // signed values.
            std::vector<std::int32_t> raw = expect[b];
            if (c.signedByte)
                for (auto& v : raw)
                    v &= 0xFF;
            // GDAL counts bands from 1 and converts the 32-bit buffer to the type of the file.
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, int(b) + 1), GF_Write, 0, 0, 7, 5, raw.data(), 7, 5,
                                   GDT_Int32, 0, 0),
                      CE_None);
        }
        // Closing writes the remaining data to disk, so it has to come before the file is read
        // back.
        GDALClose(ds);
        SourceImage const src = readGdalImage(path);
        EXPECT_EQ(src.width, 7u);
        EXPECT_EQ(src.height, 5u);
        EXPECT_EQ(src.dataType, c.expectType);
        // The loop below indexes the bands by the case's count, so a different number has to stop
        // the test.
        ASSERT_EQ(src.bands.size(), c.bands);
        for (unsigned b = 0; b < c.bands; ++b)
            EXPECT_EQ(src.bands[b], expect[b]) << n << " band " << b;
        ASSERT_TRUE(src.hasGeoTransform);
        EXPECT_EQ(src.geoTransform[0], 440720.0);
        EXPECT_EQ(src.geoTransform[5], -60.0);
    }
    // A palette image reads as the RGB image it shows.
    {
        std::string const path = dir.file("palette.tif");
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 3, 1, 1, GDT_Byte, nullptr);
        ASSERT_NE(ds, nullptr);
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        // Pixels use entries 1, 0, 1, so the red band has to read 200, 10, 200. The entries differ
        // in every colour, which shows a swapped band.
        GDALColorEntry const e0{10, 20, 30, 255}, e1{200, 0, 7, 255};
        GDALSetColorEntry(table, 0, &e0);
        GDALSetColorEntry(table, 1, &e1);
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), table);
        // The band keeps a copy of the table, so this one can be freed before the file is closed.
        GDALDestroyColorTable(table);
        unsigned char index[3] = {1, 0, 1};
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 3, 1, index, 3, 1, GDT_Byte, 0, 0), CE_None);
        GDALClose(ds);
        SourceImage const src = readGdalImage(path);
        ASSERT_EQ(src.bands.size(), 3u);
        EXPECT_EQ(src.bands[0], (std::vector<std::int32_t>{200, 10, 200}));
        EXPECT_EQ(src.bands[1], (std::vector<std::int32_t>{0, 20, 0}));
        EXPECT_EQ(src.bands[2], (std::vector<std::int32_t>{7, 30, 7}));
    }
    EXPECT_THROW(readGdalImage(dir.file("none.tif")), std::runtime_error);
    // No pixels are needed. The file only has to exist with a floating point type, which is not
    // among the sample types that can be encoded.
    GDALDatasetH f = GDALCreate(GDALGetDriverByName("GTiff"), dir.file("float.tif").c_str(), 3, 3, 1, GDT_Float32, nullptr);
    GDALClose(f);
    EXPECT_THROW(readGdalImage(dir.file("float.tif")), std::runtime_error);
}

TEST(MG3TestEncoder, GeoreferenceNamesPixelCentres)
{
    // gdal_translate -a_ullr 500000 4200000 500070 4199930 on a 7 x 7 image: 10 m pixels.
    SourceImage src = randomSource(7, 7, 1, kUnsigned8, 3);
    EncoderOptions o;
    o.levels = 1;
    double n[6];
    // Without a transform there is no georeference, which is an ordinary answer of false and not
    // an error.
    EXPECT_FALSE(georefNumbers(encodeImage(src, o), n));
    src.hasGeoTransform = true;
    double const gt[6] = {500000, 10, 0, 4200000, 0, -10};
    std::copy(gt, gt + 6, src.geoTransform);
    ASSERT_TRUE(georefNumbers(encodeImage(src, o), n));
    // The first centre is half a pixel in: 500000 + 5 and 4200000 - 5. The last is 6.5 pixels in:
    // 500000 + 65 and 4200000 - 65. Both resolutions come out positive although the transform's
    // pixel height is -10.
    double const expect[6] = {500005, 4199995, 500065, 4199935, 10, 10};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(n[i], expect[i]) << i;
    // The six numbers have no place for rotation, so a transform with a rotation term is refused
    // and not rounded away.
    src.geoTransform[2] = 0.5;
    EXPECT_THROW(georefNumbers(encodeImage(src, o), n), std::invalid_argument);
}

TEST(MG3TestEncoder, UnusableSourcesAndOptionsAreRefused)
{
    // Both sources are usable as they are, so each case below is refused for the one thing that
    // its edit changes.
    SourceImage const gray = randomSource(12, 10, 1, kUnsigned8, 5);
    SourceImage const rgb = randomSource(12, 10, 3, kUnsigned8, 6);
    struct Case {
        char const* what;
        SourceImage src;
        EncoderOptions o;
    };
    std::vector<Case> cases;
    // The edit works on a copy with default options, so no case affects another.
    auto add = [&](char const* what, SourceImage const& s, auto edit) {
        Case c{what, s, {}};
        edit(c.src, c.o);
        cases.push_back(c);
    };
    add("sample above its type", gray, [](SourceImage& s, EncoderOptions&) { s.bands[0][3] = 256; });
    add("sample below its type", gray, [](SourceImage& s, EncoderOptions&) { s.bands[0][3] = -1; });
    add("type 9", gray, [](SourceImage& s, EncoderOptions&) { s.dataType = 9; });
    add("short band", rgb, [](SourceImage& s, EncoderOptions&) { s.bands[2].pop_back(); });
    add("no bands", gray, [](SourceImage& s, EncoderOptions&) { s.bands.clear(); });
    add("YIQ on one band", gray, [](SourceImage&, EncoderOptions& o) { o.colorTransform = kColorYIQ; });
    add("YIQK on three", rgb, [](SourceImage&, EncoderOptions& o) { o.colorTransform = kColorYIQK; });
    add("transform 4", rgb, [](SourceImage&, EncoderOptions& o) { o.colorTransform = 4; });
    // Five halvings are too many for 12 x 10: after four the low band is a single sample, and the
    // fifth leaves nothing for the detail subbands.
    add("empty subband", gray, [](SourceImage&, EncoderOptions& o) { o.levels = 5; });
    // With subblocks of one sample, 65536 columns of pixels are as many subblock columns, one more
    // than 16 bits can count. Zero levels keep the single row from being refused for an empty
    // subband first.
    add("65536 subblock columns", randomSource(65536, 1, 1, kUnsigned8, 7), [](SourceImage&, EncoderOptions& o) {
        o.levels = 0;
        o.subblockSize = 1;
    });
    add("order 2", gray, [](SourceImage&, EncoderOptions& o) { o.planesetOrder = 2; });
    add("style 1", gray, [](SourceImage&, EncoderOptions& o) { o.planesetStyle = 1; });
    add("key id width 3", gray, [](SourceImage&, EncoderOptions& o) { o.keyIdWidth = 3; });
    add("subblock 0", gray, [](SourceImage&, EncoderOptions& o) { o.subblockSize = 0; });
    add("plane 32", gray, [](SourceImage&, EncoderOptions& o) { o.lastPlane = 32; });
    add("share 2", gray, [](SourceImage&, EncoderOptions& o) { o.llShare = 2; });
    // Returns an edit that sets up a lock with one password. Values are captured by copy because
    // the edit is used after this call has returned.
    auto const lock = [](unsigned kind, unsigned lastKey, unsigned keyIdWidth) {
        return [=](SourceImage&, EncoderOptions& o) {
            o.lock.kind = kind;
            o.lock.lastKey = lastKey;
            o.keyIdWidth = keyIdWidth;
            o.lock.passwords = {"pw"};
        };
    };
    add("lock kind 4", gray, lock(4, 0, 1));
    // Keys count from 0, so 255 is the last index that fits in one byte.
    add("last key 256", gray, lock(2, 256, 0));
    add("lock without a password", gray, [&](SourceImage& s, EncoderOptions& o) {
        // Starts from a complete image lock and then spoils one thing, so the refusal is due to
        // the passwords and not to the lock.
        lock(1, 0, 0)(s, o);
        o.lock.passwords.clear();
    });
    add("empty password", gray, [&](SourceImage& s, EncoderOptions& o) {
        lock(1, 0, 0)(s, o);
        // The first password stays good, so every entry has to be checked and not just the first.
        o.lock.passwords.push_back("");
    });
    add("password of 256 bytes", gray, [&](SourceImage& s, EncoderOptions& o) {
        lock(1, 0, 0)(s, o);
        o.lock.passwords = {std::string(256, 'p')};
    });
    add("scene past the image", gray, [&](SourceImage& s, EncoderOptions& o) {
        lock(3, 2, 1)(s, o);
        // The rectangle's edges belong to it: the last column of this 12-pixel image is 11, so a
        // right edge of 12 is already outside.
        std::int32_t const rect[4] = {0, 0, int(s.width), 3};
        std::copy(rect, rect + 4, o.lock.rect);
    });
    // Planes outside the scene carry all ones, which ids of 1 byte in a 2-byte field do not read
    // as "not locked"; nor do 2-byte ids in a 1-byte field hold keys 255 and on.
    add("scene of 3 keys, 2-byte ids", gray, lock(3, 2, 2));
    // Keys 0 to 255 need 256 ids. In one byte the id 255 is all ones, the same as the mark for
    // planes outside the scene, so the last key could not be told from no lock.
    add("scene of 256 keys, 1-byte ids", gray, lock(3, 255, 1));
    // A scene covers only part of the image, so each plane has to say whether it is locked, and
    // with width 0 there is no field for that.
    add("scene without key ids", gray, lock(3, 2, 0));
    for (Case const& c : cases)
        EXPECT_THROW(encodeImage(c.src, c.o), std::invalid_argument) << c.what;

    // The same gray source passes with three levels, which shows that the cases above were not
    // refused because of the source itself.
    EncoderOptions o;
    o.levels = 3;
    EXPECT_NO_THROW(encodeImage(gray, o));
    // A reduction can go no further than the levels that were coded: 3 here, so level 4 does not
    // exist.
    EXPECT_THROW(expectedDecode(encodeImage(gray, o), 4), std::invalid_argument);
}

} // namespace MG3TestEncoder_test
