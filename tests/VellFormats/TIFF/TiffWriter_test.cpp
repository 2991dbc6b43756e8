// The TIFF writer: every layout and compression read back by GDAL, and the stored layouts libtiff shows.
#include "TestSupport.h"
#include "TiffWriteFixtures.h"
#include "VellFormats/TIFF/TiffLocal.h"
#include "VellFormats/TIFF/TiffWriteFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using C = TiffCompressionType;
using Organization = Vell::FormatCodecDataOrganization;
using Property = Vell::FormatCodecPropertyInterface;
using WriteTest::Bytes;
using WriteTest::Kind;
using WriteTest::Source;
using WriteTest::offered;

// Adds nothing to the base fixture; the codec object and the file() helper used in the tests below
// come from WriterTest.
class TiffWriter : public WriteTest::WriterTest {};

// Builds the callback that writeThrough runs on a descriptor before writing. The compression is
// captured by value, so the callback stays valid after this call returns. It yields false when the
// frame offers no compression property, when the choice is refused, or when the descriptor rejects
// it, and the tests then fail at the write instead of going on with a default.
WriteTest::Configure compressed(C::Compression compression)
{
    return [compression](Vell::FileWriteDescriptor& descriptor) {
        auto choice = offered<TiffCompression>(descriptor, Property::kCompression);
        return choice && choice->selectCompression(compression) && descriptor.setProperty(choice.get());
    };
}

// The numeric values show up in the failure traces: 0 is a single strip, 1 strips, 2 tiles.
enum class Layout { SingleStrip, Strips, Tiles };
// 16 is already a multiple of 8, so the rounding of JPEG strips tested further down leaves it
// unchanged and one expected value serves for all the compressions.
constexpr int kStripRows = 16;
constexpr int kTileSide = 32;

bool organise(Vell::FileWriteDescriptor& descriptor, Layout layout)
{
    // Setting no organisation relies on the writer's default, which is one strip up to 480 rows. A
    // taller image would come out in several strips and break the tests that expect one.
    if (layout == Layout::SingleStrip)
        return true;
    TiffDataOrganization organisation(layout == Layout::Tiles ? Organization::kTiled : Organization::kStrips, 16);
    if (layout == Layout::Tiles)
        organisation.setTileDimensions(kTileSide, kTileSide);
    else
        organisation.setRowsPerStrip(kStripRows);
    return descriptor.setProperty(&organisation);
}

// The source's bands, pixel-interleaved.
Bytes interleaved(Source const& s)
{
    // The source must have at least one band, and the bands must be of equal length, because the
    // pixel count is taken from the first.
    std::size_t const samples = s.bands.size();
    std::size_t const pixels = s.bands[0].size();
    // With three samples, band 1 of pixel 2 lands at index 2 * 3 + 1 = 7.
    Bytes out(pixels * samples);
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t b = 0; b < samples; ++b)
            out[i * samples + b] = s.bands[b][i];
    return out;
}

// The same 8-bit samples written as JPEG by libtiff alone, in the same layout, with the same zero padding.
void jpegReference(std::string const& path, Source const& s, Layout layout)
{
    int const w = s.size.width;
    int const h = s.size.height;
    int const samples = static_cast<int>(s.bands.size());
    Bytes const pixels = interleaved(s);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // ASSERT_ macros return from the enclosing function, which is why this helper returns void.
    // They do not end the calling test.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Colour is declared as RGB and not YCbCr, so libtiff neither converts nor subsamples the
    // components and the JPEG blocks cover 8 rows in each band.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    // RGB accounts for three samples, so a fourth has to be declared as an extra one, here alpha
    // that has not been multiplied into the colours.
    if (samples == 4) {
        std::uint16_t const kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    // This and the layout fields in the branches below must be set before the first data is
    // written, since libtiff fixes the layout at that point.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    std::size_t const rowBytes = std::size_t(w) * samples;
    if (layout == Layout::Tiles) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTileSide);
        std::size_t const tileRow = std::size_t(kTileSide) * samples;
        for (int ty = 0; ty < h; ty += kTileSide)
            for (int tx = 0; tx < w; tx += kTileSide) {
                // A new zeroed buffer for each tile keeps samples of the previous tile out of the
                // padding. The padding matters even though it lies outside the image: JPEG codes
                // blocks of 8 x 8, so its values affect the decoded pixels that share a block with
                // it.
                Bytes tile(tileRow * kTileSide, 0);
                for (int y = ty; y < std::min(h, ty + kTileSide); ++y) {
                    // Copies just the part of the row inside the image. At width 100 the tile
                    // starting at 96 takes 4 pixels, and the rest of its row stays zero.
                    std::size_t const n = std::size_t(std::min(w - tx, kTileSide)) * samples;
                    std::copy_n(pixels.begin() + std::ptrdiff_t(y * rowBytes + std::size_t(tx) * samples), n,
                                tile.begin() + std::ptrdiff_t((y - ty) * tileRow));
                }
                ASSERT_GE(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(), tmsize_t(tile.size())),
                          0);
            }
    } else if (layout == Layout::Strips) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kStripRows);
        for (int y = 0; y < h; y += kStripRows) {
            // The last strip may be shorter: at height 70 the strip starting at row 64 has 6 rows,
            // and only those are handed to libtiff.
            int const rows = std::min(kStripRows, h - y);
            Bytes strip(pixels.begin() + std::ptrdiff_t(y * rowBytes),
                        pixels.begin() + std::ptrdiff_t((y + rows) * rowBytes));
            ASSERT_GE(TIFFWriteEncodedStrip(tif, std::uint32_t(y / kStripRows), strip.data(), tmsize_t(strip.size())), 0);
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        for (int y = 0; y < h; ++y) {
            // The row is copied because libtiff takes a pointer to writable memory, while the
            // interleaved pixels are const.
            Bytes row(pixels.begin() + std::ptrdiff_t(y * rowBytes), pixels.begin() + std::ptrdiff_t((y + 1) * rowBytes));
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 1);
        }
    }
    // Closing writes out the remaining data and the directory, so the file can be read back only
    // after this.
    TIFFClose(tif);
}

// Mean absolute difference over the samples both sides have; {10, 20} against {12, 19} gives (2 +
// 1) / 2 = 1.5. Surplus bands or samples on one side are ignored, so callers check the band count
// separately.
double meanDifference(std::vector<Bytes> const& a, std::vector<Bytes> const& b)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t band = 0; band < a.size() && band < b.size(); ++band)
        for (std::size_t i = 0; i < a[band].size() && i < b[band].size(); ++i, ++n)
            sum += std::abs(int(a[band][i]) - int(b[band][i]));
    // With nothing to compare, the result is huge instead of 0, so that an upper bound on the
    // difference fails on an empty read.
    return n != 0 ? sum / double(n) : 1e9;
}

// The compressions a frame of the source offers, in the order offered; none when it offers no choice.
std::vector<int> offeredCompressions(TiffFormatCodec const& codec, std::string const& path, Source const& s)
{
    std::vector<int> compressions;
    Vell::FileWriteDescriptor descriptor(&codec);
    // The frame is created before the offer is requested because the offer depends on the image
    // model. No pixels are written here; the descriptor just serves to ask.
    if (!descriptor.setFileSpecifier(VellTest::pathSpec(path)) || !descriptor.createImageFrame(*s.model, s.size))
        return compressions;
    auto choice = offered<TiffCompression>(descriptor, Property::kCompression);
    // A null choice ends the loop before its first pass, which gives the empty list.
    for (int i = 0; choice && i < choice->getNumProperties(); ++i)
        compressions.push_back(choice->getCompressionType(i));
    return compressions;
}

TEST_F(TiffWriter, EveryLayoutAndOfferedCompressionReadsBackInGdal)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        Kind kind;
        // Values of C::Compression in the order the codec lists them. The vectors are compared
        // whole, so a reordered offer fails as well as a missing or an extra entry.
        std::vector<int> offered;
        std::uint16_t photometric;
        std::uint16_t bits;
        std::uint16_t samples;
    };
    Case const cases[] = {
        {"1-bit", Kind::Bilevel, {0, 5, 4, 3, 1, 2, 6, 8}, PHOTOMETRIC_MINISWHITE, 1, 1},
        {"8-bit gray", Kind::Gray8, {0, 5, 7, 6, 8}, PHOTOMETRIC_MINISBLACK, 8, 1},
        {"palette", Kind::Palette, {0, 5, 6, 8}, PHOTOMETRIC_PALETTE, 8, 1},
        {"RGB, 24 bits used", Kind::Rgb24, {0, 5, 7, 6, 8}, PHOTOMETRIC_RGB, 8, 3},
        {"RGB, 32 bits used", Kind::Rgb32, {0, 5, 7, 6, 8}, PHOTOMETRIC_RGB, 8, 4},
        {"16-bit unsigned", Kind::Unsigned16, {0, 5, 8}, PHOTOMETRIC_MINISBLACK, 16, 1},
        {"16-bit signed", Kind::Signed16, {0, 5, 8}, PHOTOMETRIC_MINISBLACK, 16, 1},
        {"32-bit float", Kind::Float32, {0, 5, 8}, PHOTOMETRIC_MINISBLACK, 32, 1},
        {"32-bit signed", Kind::Signed32, {0, 5, 8}, PHOTOMETRIC_MINISBLACK, 32, 1},
    };
    // 100 x 70: strips of 16 rows end in a strip of 6, tiles of 32 leave partial tiles right and below.
    int const width = 100;
    int const height = 70;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Source const s = WriteTest::makeSource(c.kind, width, height);
        std::vector<int> const sums = WriteTest::sourceChecksums(s);

        std::vector<int> const compressions = offeredCompressions(codec, file("offer"), s);
        // An empty offer would let the loops below pass without writing a single file.
        ASSERT_FALSE(compressions.empty());
        // A mismatch does not stop the case: the loops run over what the codec really offers, so
        // an entry missing from the table is still written and read back.
        EXPECT_EQ(compressions, c.offered);

        for (int compression : compressions)
            for (Layout layout : {Layout::SingleStrip, Layout::Strips, Layout::Tiles}) {
                SCOPED_TRACE("compression " + std::to_string(compression) + ", layout " +
                             std::to_string(static_cast<int>(layout)));
                std::string const path = file("layout");
                auto const choice = static_cast<C::Compression>(compression);
                ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
                    return compressed(choice)(d) && organise(d, layout);
                }));

                WriteTest::TiffLayout const stored = WriteTest::tiffLayout(path);
                ASSERT_TRUE(stored.opened);
                // The stored tag holds libtiff's number for the scheme, which differs from the
                // enum's own numbering, hence the mapping.
                EXPECT_EQ(stored.compression, C::tiffCode(choice));
                EXPECT_EQ(stored.photometric, c.photometric);
                EXPECT_EQ(stored.bitsPerSample, c.bits);
                EXPECT_EQ(stored.samplesPerPixel, c.samples);
                EXPECT_EQ(stored.directories, 1);
                EXPECT_EQ(stored.tiled, layout == Layout::Tiles);
                if (layout == Layout::Tiles) {
                    EXPECT_EQ(stored.tileWidth, std::uint32_t(kTileSide));
                    EXPECT_EQ(stored.tileLength, std::uint32_t(kTileSide));
                    // 100 columns need 4 tiles of 32 and 70 rows need 3. The partly filled tiles
                    // on the right and at the bottom count in full.
                    EXPECT_EQ(stored.blocks, 4u * 3u);
                } else {
                    EXPECT_EQ(stored.rowsPerStrip, layout == Layout::Strips ? std::uint32_t(kStripRows) : 70u);
                    // Four strips of 16 rows cover 64 of the 70 rows, and the fifth holds the last
                    // 6.
                    EXPECT_EQ(stored.blocks, layout == Layout::Strips ? 5u : 1u);
                }

                WriteTest::GdalRead const read = WriteTest::gdalRead(path);
                ASSERT_TRUE(read.opened);
                EXPECT_EQ(read.width, width);
                EXPECT_EQ(read.height, height);
                EXPECT_EQ(read.type, s.type);
                ASSERT_EQ(read.bands.size(), s.bands.size());
                // JPEG is lossy, so the samples cannot be compared for equality with the source.
                // Matching checksums show that the writer gives libtiff the same data in the same
                // blocks as the reference does; the bound on the mean difference then ties the
                // result to the source, in case both files were wrong in the same way.
                if (choice == C::kJpeg) {
                    std::string const reference = file("reference");
                    jpegReference(reference, s, layout);
                    EXPECT_EQ(read.checksums, WriteTest::gdalRead(reference).checksums);
                    EXPECT_LT(meanDifference(read.bands, s.bands), 6.0);
                } else {
                    EXPECT_EQ(read.checksums, sums);
                    EXPECT_TRUE(read.bands == s.bands);
                }
                if (c.kind == Kind::Palette) {
                    // The colour table read back may be longer than the source palette, so the
                    // comparison covers just the entries the source defines.
                    ASSERT_GE(read.colours.size(), s.palette.size());
                    EXPECT_TRUE(std::equal(s.palette.begin(), s.palette.end(), read.colours.begin()));
                }
            }
    }
}

// A gray source of 8-bit levels, none of them 0.
Source grayLevels(int width, int height)
{
    // makeSource supplies the model and the size; the samples are then replaced. The rows and the
    // band must get the same values, because the tests compare what they read back with one or the
    // other.
    Source s = WriteTest::makeSource(Kind::Gray8, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The remainder runs from 0 to 254, so levels run from 1 to 255: a sum of 254 gives
            // 255, and 255 starts again at 1. Leaving out 0 lets a test tell image samples from
            // zero padding.
            unsigned char const v = static_cast<unsigned char>((x + 2 * y) % 255 + 1);
            s.rows[std::size_t(y) * width + x] = v;
            s.bands[0][std::size_t(y) * width + x] = v;
        }
    return s;
}

std::vector<std::uint64_t> stripByteCounts(std::string const& path)
{
    // The "c" turns off strip chopping, by which libtiff presents a large uncompressed strip as
    // several smaller ones. Without it, the counts could describe strips that are not in the file.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    std::vector<std::uint64_t> counts;
    if (tif == nullptr)
        return counts;
    std::uint64_t* values = nullptr;
    // The array belongs to the open TIFF handle, so it is copied before the handle is closed.
    if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &values) == 1)
        counts.assign(values, values + TIFFNumberOfStrips(tif));
    TIFFClose(tif);
    return counts;
}

TEST_F(TiffWriter, StripsWithoutAnOrganisationFollowTheImageHeight)
{
    struct Case {
        char const* what;
        int height;
        C::Compression compression;
        int rowsAsked; // 0: no organisation property
        // The value stored in the file, which can be larger than the one asked for.
        std::uint32_t rows;
        std::uint32_t strips;
    };
    // JPEG rounds the strip height up to a multiple of 8, so 481 rows in strips of 104 leave 65
    // for the fifth, and 100 rows in strips of 16 leave 4 for the seventh. The fax case keeps 30,
    // which is no multiple of 8, and so shows that the rounding does not apply there.
    Case const cases[] = {
        {"480 rows make one strip", 480, C::kNoCompression, 0, 480, 1},
        {"481 rows make strips of 100", 481, C::kNoCompression, 0, 100, 5},
        {"JPEG strips of 100 grow to 104", 481, C::kJpeg, 0, 104, 5},
        {"JPEG strips of 10 grow to 16", 100, C::kJpeg, 10, 16, 7},
        {"strips asked of a fax coder", 100, C::kCcittGroup4, 30, 30, 4},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The fax coders take 1-bit samples, so that case needs a bilevel source.
        Source const s = c.compression == C::kCcittGroup4 ? WriteTest::makeSource(Kind::Bilevel, 10, c.height)
                                                          : grayLevels(10, c.height);
        std::string const path = file("strips");
        ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
            // No organisation property is set here at all, so that the writer has to pick the
            // strip height from the image height.
            if (c.rowsAsked == 0)
                return compressed(c.compression)(d);
            TiffDataOrganization organisation(Organization::kStrips, 16);
            organisation.setRowsPerStrip(c.rowsAsked);
            return compressed(c.compression)(d) && d.setProperty(&organisation);
        }));
        WriteTest::TiffLayout const stored = WriteTest::tiffLayout(path);
        EXPECT_EQ(stored.rowsPerStrip, c.rows);
        EXPECT_EQ(stored.blocks, c.strips);
        // Without compression the size follows from the rows: at 10 bytes a row, 481 rows leave 81
        // for the last strip, or 810 bytes. A strip padded to full height would have 1000.
        if (c.compression == C::kNoCompression) {
            std::vector<std::uint64_t> const counts = stripByteCounts(path);
            ASSERT_EQ(counts.size(), c.strips);
            // The last strip holds only the rows left.
            EXPECT_EQ(counts.back(), std::uint64_t(c.height - (c.strips - 1) * c.rows) * 10);
        }
        WriteTest::GdalRead const read = WriteTest::gdalRead(path);
        ASSERT_EQ(read.bands.size(), 1u);
        if (c.compression == C::kJpeg)
            EXPECT_LT(meanDifference(read.bands, s.bands), 6.0);
        else
            EXPECT_TRUE(read.bands == s.bands);
    }
}

TEST_F(TiffWriter, PartialTilesArePaddedWithZeros)
{
    // 100 x 100 in tiles of 64 gives a 2 x 2 grid in which three tiles reach past the image. The
    // right-hand ones hold 36 columns of it and the lower ones 36 rows.
    Source const s = grayLevels(100, 100);
    std::string const path = file("tiles");
    ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [](Vell::FileWriteDescriptor& d) {
        TiffDataOrganization organisation(Organization::kTiled, 16);
        organisation.setTileDimensions(64, 64);
        return d.setProperty(&organisation);
    }));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFNumberOfTiles(tif), 4u);
    Bytes tile(64 * 64);
    for (std::uint32_t t = 0; t < 4; ++t) {
        // libtiff returns tiles at full size, padding included, which is why the padding is
        // checked here and not through GDAL, whose bands end at the image edge.
        ASSERT_EQ(TIFFReadEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())), tmsize_t(tile.size()));
        // Tiles are numbered row by row: tile 1 starts at column 64 of row 0, and tile 2 at column
        // 0 of row 64.
        int const x0 = int(t % 2) * 64;
        int const y0 = int(t / 2) * 64;
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                bool const inside = x0 + x < 100 && y0 + y < 100;
                unsigned char const expected = inside ? s.rows[std::size_t(y0 + y) * 100 + std::size_t(x0 + x)] : 0;
                // Mismatches are counted so that a bad tile gives one failure and not up to 4096.
                wrong += tile[std::size_t(y) * 64 + x] != expected;
            }
        EXPECT_EQ(wrong, 0) << "tile " << t;
    }
    TIFFClose(tif);
}

// Images of a few bytes in blocks far larger than they are: libtiff's coders need room of their
// own whatever the image size, and an earlier request for the offered properties must not leave
// them a buffer sized to the image.
TEST_F(TiffWriter, ImagesOfAFewPixelsAreWrittenWithEveryOfferedCompression)
{
    struct Case {
        char const* what;
        Kind kind;
        int width;
        int height;
    };
    Case const cases[] = {
        {"one 1-bit pixel", Kind::Bilevel, 1, 1},   {"one gray pixel", Kind::Gray8, 1, 1},
        {"5 x 3 gray", Kind::Gray8, 5, 3},          {"one RGB pixel", Kind::Rgb24, 1, 1},
        {"one 16-bit sample", Kind::Unsigned16, 1, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Source const s = WriteTest::makeSource(c.kind, c.width, c.height);
        std::vector<int> const compressions = offeredCompressions(codec, file("offer"), s);
        ASSERT_FALSE(compressions.empty());
        // The strip and tile layouts ask for 16 rows or 32 x 32 pixels, more than these images
        // have, so each file holds a single block that the image does not fill.
        for (int compression : compressions)
            for (Layout layout : {Layout::SingleStrip, Layout::Strips, Layout::Tiles}) {
                SCOPED_TRACE("compression " + std::to_string(compression) + ", layout " +
                             std::to_string(static_cast<int>(layout)));
                std::string const path = file("small");
                auto const choice = static_cast<C::Compression>(compression);
                ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
                    return compressed(choice)(d) && organise(d, layout);
                }));
                WriteTest::GdalRead const read = WriteTest::gdalRead(path);
                ASSERT_TRUE(read.opened);
                ASSERT_EQ(read.bands.size(), s.bands.size());
                // JPEG is checked just against the reference here, with no bound on the distance
                // from the source. The other compressions must return the exact samples.
                if (choice == C::kJpeg) {
                    std::string const reference = file("reference");
                    jpegReference(reference, s, layout);
                    EXPECT_EQ(read.checksums, WriteTest::gdalRead(reference).checksums);
                } else {
                    EXPECT_TRUE(read.bands == s.bands);
                }
            }
    }
}

TEST_F(TiffWriter, FourBitGrayIsPackedTwoPixelsToAByte)
{
    // An odd width leaves the last byte half used, so the test also covers the padding of the row.
    Source s = WriteTest::makeSource(Kind::Gray4, 5, 1);
    s.rows = {1, 2, 3, 4, 5};
    s.bands[0] = s.rows;
    std::string const path = file("nibbles");
    ASSERT_TRUE(WriteTest::writeThrough(codec, path, s));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    EXPECT_EQ(bits, 4);
    // The filler differs from the expected bytes, so a byte that the read leaves untouched shows
    // up in the comparison.
    Bytes raw(3, 0xEE);
    // A raw read skips decoding and shows the bytes as stored. The first pixel of each pair goes
    // into the high four bits, and the fifth pixel is followed by four zero bits, which gives
    // 0x50.
    ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size())), 3);
    EXPECT_EQ(raw, (Bytes{0x12, 0x34, 0x50}));
    TIFFClose(tif);
    EXPECT_TRUE(WriteTest::gdalRead(path).bands == s.bands);
}

TEST_F(TiffWriter, PalettesFillTheWholeColourMap)
{
    Vell::RgbColor const colours[] = {Vell::RgbColor(255, 0, 10), Vell::RgbColor(1, 128, 255), Vell::RgbColor(77, 200, 3)};
    Source s = WriteTest::makeSource(Kind::Palette, 16, 4);
    s.model.reset(new Vell::RgbPaletteModel(3, colours));
    // Brings the indices into the range 0 to 2, the entries that the new model has. The source's
    // band is not updated, so this test compares colours and not samples.
    for (unsigned char& index : s.rows)
        index %= 3;
    std::string const path = file("palette");
    ASSERT_TRUE(WriteTest::writeThrough(codec, path, s));

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    // libtiff hands out three arrays of 256 entries for 8-bit samples. They belong to the handle
    // and must be read before it is closed.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue), 1);
    for (int i = 0; i < 256; ++i) {
        // Full intensity is 65535: each byte is scaled by 257, and unused entries are black.
        Vell::RgbColor const c = i < 3 ? colours[i] : Vell::RgbColor(0, 0, 0);
        // The factor repeats the byte in both halves of the 16-bit value: 128, or 0x80, becomes
        // 32896, or 0x8080.
        EXPECT_EQ(red[i], c.red() * 257) << i;
        EXPECT_EQ(green[i], c.green() * 257) << i;
        EXPECT_EQ(blue[i], c.blue() * 257) << i;
    }
    TIFFClose(tif);
    WriteTest::GdalRead const read = WriteTest::gdalRead(path);
    ASSERT_GE(read.colours.size(), 3u);
    EXPECT_TRUE(std::equal(colours, colours + 3, read.colours.begin()));
}

TEST_F(TiffWriter, TransparencyTurnsTwentyFourBitRgbIntoRgba)
{
    // Rows of four bytes whose fourth carries the alpha, under a model that uses 24 bits.
    Source s = WriteTest::makeSource(Kind::Rgb32, 40, 30);
    // The model alone would call for three samples, so a fourth one in the file can come only from
    // the transparency property set below.
    s.model.reset(new Vell::RgbModel(24));
    std::string const path = file("alpha");
    ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [](Vell::FileWriteDescriptor& d) {
        auto transparency = offered<TiffTransparency>(d, Property::kTransparency);
        return transparency && d.setProperty(transparency.get());
    }));
    WriteTest::TiffLayout const stored = WriteTest::tiffLayout(path);
    EXPECT_EQ(stored.samplesPerPixel, 4);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA);
    TIFFClose(tif);
    // The source has four bands, so this also checks that the alpha values themselves arrive
    // unchanged.
    EXPECT_TRUE(WriteTest::gdalRead(path).bands == s.bands);

    // Refused where the rows have no room for alpha.
    for (Kind kind : {Kind::Gray8, Kind::Bilevel, Kind::Palette, Kind::Float32}) {
        Source const narrow = WriteTest::makeSource(kind, 8, 8);
        // Built directly and not taken from the offer, because the refusal has to come from
        // setProperty itself.
        TiffTransparency const transparency;
        Vell::FileWriteDescriptor descriptor(&codec);
        ASSERT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(file("noalpha"))));
        ASSERT_TRUE(descriptor.createImageFrame(*narrow.model, narrow.size));
        EXPECT_FALSE(descriptor.setProperty(&transparency)) << int(kind);
    }
}

TEST_F(TiffWriter, TheOtherPhotometricInterpretationKeepsTheLook)
{
    using P = TiffPhotometricInterpretation;
    struct Case {
        char const* what;
        Kind kind;
        P::Interpretation interpretation;
        C::Compression compression;
        bool lsbFirst;
        int maximum; // a stored sample is maximum - v; -1: stored as given
    };
    // Bilevel samples are stored as white is zero by default and gray ones as black is zero.
    // Asking for the opposite complements the samples so that the picture looks the same: 8-bit
    // level 10 is stored as 245, 4-bit level 10 as 5, and bilevel 0 as 1. Asking for the default
    // gives -1, samples left as they are.
    Case const cases[] = {
        {"bilevel, black is zero", Kind::Bilevel, P::kBlackIsZero, C::kNoCompression, false, 1},
        {"bilevel, black is zero, Group 4", Kind::Bilevel, P::kBlackIsZero, C::kCcittGroup4, false, 1},
        {"bilevel, white is zero, Group 3 least significant bit first", Kind::Bilevel, P::kWhiteIsZero,
         C::kCcittGroup3, true, -1},
        {"bilevel, run lengths least significant bit first", Kind::Bilevel, P::kWhiteIsZero, C::kCcittRle, true, -1},
        {"8-bit gray, white is zero", Kind::Gray8, P::kWhiteIsZero, C::kLzw, false, 255},
        {"4-bit gray, white is zero", Kind::Gray4, P::kWhiteIsZero, C::kNoCompression, false, 15},
        {"8-bit gray, black is zero", Kind::Gray8, P::kBlackIsZero, C::kNoCompression, false, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // 45 pixels fill neither whole bytes of 1-bit samples nor whole bytes of 4-bit ones, so
        // complementing and bit reversal also meet a partly used last byte.
        Source const s = WriteTest::makeSource(c.kind, 45, 20);
        std::string const path = file("photometric");
        ASSERT_TRUE(WriteTest::writeThrough(codec, path, s, [&](Vell::FileWriteDescriptor& d) {
            P const interpretation(c.interpretation);
            if (!compressed(c.compression)(d) || !d.setProperty(&interpretation))
                return false;
            if (!c.lsbFirst)
                return true;
            Vell::StringBuffer name;
            TiffLocal::getPropertyName(TiffFormatCodec::kTiffFillOrder, name);
            // The caller owns the returned property, so a unique_ptr holds it; the pointer cast
            // from it below just borrows it and must not outlive it.
            std::unique_ptr<Property> order(d.getProperty(name));
            auto* fillOrder = dynamic_cast<TiffFillOrder*>(order.get());
            // Covers both a missing property and one of another type, as dynamic_cast gives null
            // for either.
            if (fillOrder == nullptr)
                return false;
            fillOrder->setSelectedIndex(TiffFillOrder::kLeastSignificantBitFirst);
            return d.setProperty(fillOrder);
        }));
        WriteTest::TiffLayout const stored = WriteTest::tiffLayout(path);
        // The comparison works because the enum values equal the numbers of the TIFF photometric
        // tag.
        EXPECT_EQ(stored.photometric, c.interpretation);
        Bytes expected = s.bands[0];
        if (c.maximum >= 0)
            for (unsigned char& v : expected)
                v = static_cast<unsigned char>(c.maximum - v);
        // GDAL returns the samples as stored and does not invert white is zero, so the complement
        // is visible here. The fill order is not, because libtiff puts the bits back in order
        // while reading; those cases therefore expect the source samples.
        EXPECT_TRUE(WriteTest::gdalRead(path).bands[0] == expected);
    }

    // Samples that cannot be complemented in place, and colour, take no photometric interpretation.
    for (Kind kind : {Kind::Unsigned16, Kind::Float32, Kind::Rgb24, Kind::Palette}) {
        Source const s = WriteTest::makeSource(kind, 8, 8);
        Vell::FileWriteDescriptor descriptor(&codec);
        ASSERT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(file("refused"))));
        ASSERT_TRUE(descriptor.createImageFrame(*s.model, s.size));
        P const whiteIsZero(P::kWhiteIsZero);
        P const blackIsZero(P::kBlackIsZero);
        EXPECT_FALSE(descriptor.setProperty(&whiteIsZero)) << int(kind);
        // Naming the interpretation the samples already have changes nothing.
        EXPECT_EQ(descriptor.setProperty(&blackIsZero), kind == Kind::Unsigned16 || kind == Kind::Float32) << int(kind);
    }
}

} // namespace
