// The TIFF writer: every layout and compression read back by GDAL, and the stored layouts libtiff shows.
#include "TiffWriteFixtures.h"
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

class TiffWriter : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        WriteTest::quiet();
    }

    std::string file(std::string const& name) { return dir.file(name + std::to_string(++files) + ".tif"); }

    TiffFormatCodec codec{2};
    int files = 0;
};

template <class T>
std::unique_ptr<T> offered(Vell::FileWriteDescriptor& descriptor, Property::PropertyIdentifier id)
{
    std::unique_ptr<Property> property(descriptor.getProperty(id));
    if (dynamic_cast<T*>(property.get()) == nullptr)
        return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(property.release()));
}

WriteTest::Configure compressed(C::Compression compression)
{
    return [compression](Vell::FileWriteDescriptor& descriptor) {
        auto choice = offered<TiffCompression>(descriptor, Property::kCompression);
        return choice && choice->selectCompression(compression) && descriptor.setProperty(choice.get());
    };
}

enum class Layout { SingleStrip, Strips, Tiles };
constexpr int kStripRows = 16;
constexpr int kTileSide = 32;

bool organise(Vell::FileWriteDescriptor& descriptor, Layout layout)
{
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
    std::size_t const samples = s.bands.size();
    std::size_t const pixels = s.bands[0].size();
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
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (samples == 4) {
        std::uint16_t const kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    std::size_t const rowBytes = std::size_t(w) * samples;
    if (layout == Layout::Tiles) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTileSide);
        std::size_t const tileRow = std::size_t(kTileSide) * samples;
        for (int ty = 0; ty < h; ty += kTileSide)
            for (int tx = 0; tx < w; tx += kTileSide) {
                Bytes tile(tileRow * kTileSide, 0);
                for (int y = ty; y < std::min(h, ty + kTileSide); ++y) {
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
            int const rows = std::min(kStripRows, h - y);
            Bytes strip(pixels.begin() + std::ptrdiff_t(y * rowBytes),
                        pixels.begin() + std::ptrdiff_t((y + rows) * rowBytes));
            ASSERT_GE(TIFFWriteEncodedStrip(tif, std::uint32_t(y / kStripRows), strip.data(), tmsize_t(strip.size())), 0);
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        for (int y = 0; y < h; ++y) {
            Bytes row(pixels.begin() + std::ptrdiff_t(y * rowBytes), pixels.begin() + std::ptrdiff_t((y + 1) * rowBytes));
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0), 1);
        }
    }
    TIFFClose(tif);
}

double meanDifference(std::vector<Bytes> const& a, std::vector<Bytes> const& b)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t band = 0; band < a.size() && band < b.size(); ++band)
        for (std::size_t i = 0; i < a[band].size() && i < b[band].size(); ++i, ++n)
            sum += std::abs(int(a[band][i]) - int(b[band][i]));
    return n != 0 ? sum / double(n) : 1e9;
}

TEST_F(TiffWriter, EveryLayoutAndOfferedCompressionReadsBackInGdal)
{
    struct Case {
        char const* what;
        Kind kind;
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

        std::vector<int> compressions;
        {
            Vell::FileWriteDescriptor descriptor(&codec);
            ASSERT_TRUE(descriptor.setFileSpecifier(VellTest::pathSpec(file("offer"))));
            ASSERT_TRUE(descriptor.createImageFrame(*s.model, s.size));
            auto choice = offered<TiffCompression>(descriptor, Property::kCompression);
            ASSERT_NE(choice, nullptr);
            for (int i = 0; i < choice->getNumProperties(); ++i)
                compressions.push_back(choice->getCompressionType(i));
        }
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
                EXPECT_EQ(stored.compression, C::tiffCode(choice));
                EXPECT_EQ(stored.photometric, c.photometric);
                EXPECT_EQ(stored.bitsPerSample, c.bits);
                EXPECT_EQ(stored.samplesPerPixel, c.samples);
                EXPECT_EQ(stored.directories, 1);
                EXPECT_EQ(stored.tiled, layout == Layout::Tiles);
                if (layout == Layout::Tiles) {
                    EXPECT_EQ(stored.tileWidth, std::uint32_t(kTileSide));
                    EXPECT_EQ(stored.tileLength, std::uint32_t(kTileSide));
                    EXPECT_EQ(stored.blocks, 4u * 3u);
                } else {
                    EXPECT_EQ(stored.rowsPerStrip, layout == Layout::Strips ? std::uint32_t(kStripRows) : 70u);
                    EXPECT_EQ(stored.blocks, layout == Layout::Strips ? 5u : 1u);
                }

                WriteTest::GdalRead const read = WriteTest::gdalRead(path);
                ASSERT_TRUE(read.opened);
                EXPECT_EQ(read.width, width);
                EXPECT_EQ(read.height, height);
                EXPECT_EQ(read.type, s.type);
                ASSERT_EQ(read.bands.size(), s.bands.size());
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
                    ASSERT_GE(read.colours.size(), s.palette.size());
                    EXPECT_TRUE(std::equal(s.palette.begin(), s.palette.end(), read.colours.begin()));
                }
            }
    }
}

} // namespace
