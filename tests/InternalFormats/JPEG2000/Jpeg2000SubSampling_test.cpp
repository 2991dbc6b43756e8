// Sub-sampled components read as opj_decompress -upsample lays them out: a pixel takes the sample
// at or before it on the component's grid, also where that sample lies in the tile before.
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Jpeg2000Files.h"
#include "Jpeg2000Rows.h"
#include "TestSupport.h"
#include "Vell/ReadImageFileInterface.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

std::int64_t ceilDiv(std::int64_t value, std::int64_t by) { return (value + by - 1) / by; }
std::int64_t ceilShift(std::int64_t value, int shift) { return (value + (std::int64_t(1) << shift) - 1) >> shift; }

// A codestream of one or three 8-bit components on the reference grid [x0, x1) x [y0, y1), made
// through OpenJPEG's API; or a committed one (`fixture`), whose image and tiles its header gives
// and, where they are named too, must be these.
struct SubSampledFile {
    char const* what;
    int x0, y0, x1, y1;
    int tileX0, tileY0, tileWidth, tileHeight;
    int components;
    int dx[3];
    int dy[3];
    char const* fixture = nullptr;
};

void PrintTo(SubSampledFile const& f, std::ostream* out) { *out << f.what; }

SubSampledFile committed(char const* what, char const* fixture)
{
    SubSampledFile f{};
    f.what = what;
    f.fixture = fixture;
    return f;
}

// The image, tiles and components of a codestream as its header gives them.
bool readGeometry(std::string const& path, SubSampledFile& f)
{
    VellTest::OpenJpegReading reading(path, false);
    if (!reading.ok || reading.image->numcomps > 3)
        return false;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(reading.codec);
    if (info == nullptr)
        return false;
    f.x0 = static_cast<int>(reading.image->x0);
    f.y0 = static_cast<int>(reading.image->y0);
    f.x1 = static_cast<int>(reading.image->x1);
    f.y1 = static_cast<int>(reading.image->y1);
    f.tileX0 = static_cast<int>(info->tx0);
    f.tileY0 = static_cast<int>(info->ty0);
    f.tileWidth = static_cast<int>(info->tdx);
    f.tileHeight = static_cast<int>(info->tdy);
    opj_destroy_cstr_info(&info);
    f.components = static_cast<int>(reading.image->numcomps);
    for (int c = 0; c < f.components; ++c) {
        f.dx[c] = static_cast<int>(reading.image->comps[c].dx);
        f.dy[c] = static_cast<int>(reading.image->comps[c].dy);
    }
    return true;
}

bool sameLayout(SubSampledFile const& a, SubSampledFile const& b)
{
    bool same = a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.tileX0 == b.tileX0 &&
                a.tileY0 == b.tileY0 && a.tileWidth == b.tileWidth && a.tileHeight == b.tileHeight &&
                a.components == b.components;
    for (int c = 0; same && c < a.components; ++c)
        same = a.dx[c] == b.dx[c] && a.dy[c] == b.dy[c];
    return same;
}

// Lossless, 3 resolutions; component c's sample at (sx, sy) of its own grid is a function of
// both, so that a sample taken one step off shows.
bool writeSubSampled(std::string const& path, SubSampledFile const& f)
{
    std::vector<opj_image_cmptparm_t> parameters(static_cast<std::size_t>(f.components));
    for (int c = 0; c < f.components; ++c) {
        opj_image_cmptparm_t& p = parameters[static_cast<std::size_t>(c)];
        p = opj_image_cmptparm_t();
        p.dx = static_cast<OPJ_UINT32>(f.dx[c]);
        p.dy = static_cast<OPJ_UINT32>(f.dy[c]);
        p.x0 = static_cast<OPJ_UINT32>(ceilDiv(f.x0, f.dx[c]));
        p.y0 = static_cast<OPJ_UINT32>(ceilDiv(f.y0, f.dy[c]));
        p.w = static_cast<OPJ_UINT32>(ceilDiv(f.x1, f.dx[c])) - p.x0;
        p.h = static_cast<OPJ_UINT32>(ceilDiv(f.y1, f.dy[c])) - p.y0;
        p.prec = 8;
        // OpenJPEG's encoder reads the rows of several tiles at the stride ceil((x1 - x0) / dx)
        // (opj_compress's width), past the samples where that is more, but takes a lone tile's
        // as they are: only layouts where the two agree can be written.
        if (ceilDiv(f.x1 - f.x0, f.dx[c]) != p.w)
            return false;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(f.components), parameters.data(),
                                          f.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (image == nullptr)
        return false;
    image->x0 = static_cast<OPJ_UINT32>(f.x0);
    image->y0 = static_cast<OPJ_UINT32>(f.y0);
    image->x1 = static_cast<OPJ_UINT32>(f.x1);
    image->y1 = static_cast<OPJ_UINT32>(f.y1);
    for (int c = 0; c < f.components; ++c) {
        opj_image_cmptparm_t const& p = parameters[static_cast<std::size_t>(c)];
        for (OPJ_UINT32 y = 0; y < p.h; ++y)
            for (OPJ_UINT32 x = 0; x < p.w; ++x)
                image->comps[c].data[y * p.w + x] =
                    static_cast<OPJ_INT32>(((x + p.x0) * 37 + (y + p.y0) * 91 + ((x + p.x0) * (y + p.y0)) % 7 + 50 * c) & 0xFF);
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = 3;
    cp.tcp_mct = 0;
    cp.image_offset_x0 = f.x0;
    cp.image_offset_y0 = f.y0;
    cp.cp_tx0 = f.tileX0;
    cp.cp_ty0 = f.tileY0;
    cp.tile_size_on = OPJ_TRUE;
    cp.cp_tdx = f.tileWidth;
    cp.cp_tdy = f.tileHeight;
    bool const ok = VellTest::encodeOpenJpeg(path, image, cp, false);
    opj_image_destroy(image);
    return ok;
}

// OpenJPEG's decode of the whole image at a reduction, each component on its own grid.
struct Component {
    std::int64_t originX = 0;   // reduced component coordinates of the first sample
    std::int64_t originY = 0;
    int width = 0;
    int height = 0;
    int dx = 1;
    int dy = 1;
    std::vector<int> samples;
};

bool decodeWhole(std::string const& path, SubSampledFile const& f, int reduction, std::vector<Component>& components)
{
    VellTest::OpenJpegReading reading(path, false);
    if (!reading.ok || !opj_set_decoded_resolution_factor(reading.codec, static_cast<OPJ_UINT32>(reduction)) ||
        !opj_decode(reading.codec, reading.stream, reading.image) || !opj_end_decompress(reading.codec, reading.stream))
        return false;
    components.clear();
    for (OPJ_UINT32 c = 0; c < reading.image->numcomps; ++c) {
        opj_image_comp_t const& comp = reading.image->comps[c];
        Component one;
        one.dx = static_cast<int>(comp.dx);
        one.dy = static_cast<int>(comp.dy);
        one.originX = ceilShift(ceilDiv(f.x0, one.dx), reduction);
        one.originY = ceilShift(ceilDiv(f.y0, one.dy), reduction);
        one.width = static_cast<int>(comp.w);
        one.height = static_cast<int>(comp.h);
        // The component's extent on the reduced grid, as the format defines it.
        if (one.width != ceilShift(ceilDiv(f.x1, one.dx), reduction) - one.originX ||
            one.height != ceilShift(ceilDiv(f.y1, one.dy), reduction) - one.originY)
            return false;
        one.samples.assign(comp.data, comp.data + static_cast<std::size_t>(one.width) * one.height);
        components.push_back(std::move(one));
    }
    return true;
}

// The sample opj_decompress -upsample gives the pixel at (x, y) of the reduced grid: the
// component's sample at or before it, floor(x / dx). Before the first sample (an image origin
// that is not a multiple of dx) it pads with zeros where the reader takes the first sample.
int upsampled(Component const& c, std::int64_t x, std::int64_t y)
{
    std::int64_t const column = std::min<std::int64_t>(std::max<std::int64_t>(x / c.dx - c.originX, 0), c.width - 1);
    std::int64_t const row = std::min<std::int64_t>(std::max<std::int64_t>(y / c.dy - c.originY, 0), c.height - 1);
    return c.samples[static_cast<std::size_t>(row * c.width + column)];
}

// A window of the frame, ends exclusive (x1 0: the whole frame), read at a reduction.
struct SubWindow {
    int x0, y0, x1, y1;
    int reduction;
};

class Jpeg2000SubSamplingTest : public VellTest::SessionTest,
                                public ::testing::WithParamInterface<SubSampledFile> {};

TEST_P(Jpeg2000SubSamplingTest, PixelsTakeTheSampleAtOrBeforeThem)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    SubSampledFile f = GetParam();
    std::string path = dir.file("subsampled.j2k");
    if (f.fixture != nullptr) {
        path = VellTest::dataFile(f.fixture);
        SubSampledFile named = f;
        ASSERT_TRUE(readGeometry(path, f));
        if (named.components != 0) {
            ASSERT_TRUE(sameLayout(f, named));
        }
    } else {
        ASSERT_TRUE(writeSubSampled(path, f));
    }
    Jpeg2000FormatCodec codec;
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    int const width = f.x1 - f.x0;
    int const height = f.y1 - f.y0;
    // Frame pixels of the first tile edge inside the image on each axis; in one tile, a place
    // between samples.
    int edgeX = f.tileX0 + f.tileWidth * (1 + (f.x0 - f.tileX0) / f.tileWidth) - f.x0;
    int edgeY = f.tileY0 + f.tileHeight * (1 + (f.y0 - f.tileY0) / f.tileHeight) - f.y0;
    if (edgeX >= width || edgeY >= height) {
        edgeX = 92;
        edgeY = 54;
    }
    SubWindow const windows[] = {
        // whole, by whole tiles or by areas of the one tile
        {0, 0, 0, 0, 0},
        // most of the image: whole tiles where the tiles allow it
        {edgeX - 1, edgeY - 2, width - 3, height - 1, 0},
        // a few pixels across the first tile corner: by areas
        {edgeX - 3, edgeY - 3, edgeX + 9, edgeY + 8, 0},
        // one pixel, one row and one column just past the tile edges
        {edgeX + 1, edgeY + 1, edgeX + 2, edgeY + 2, 0},
        {0, edgeY + 1, width, edgeY + 2, 0},
        {edgeX + 1, 0, edgeX + 2, height, 0},
        // a window starting just past a tile edge, inside a band of one tile
        {edgeX + 2, edgeY + 3, std::min(width, edgeX + 40), std::min(height, edgeY + 30), 0},
        // reductions of the whole image, and of a window across the tile edges
        {0, 0, 0, 0, 1},
        {edgeX - 5, edgeY - 5, width, height, 2},
        // the first pixel, row and column, which lie before the first samples where the image
        // starts between them; the first rows reduced
        {0, 0, 1, 1, 0},
        {0, 0, width, 1, 0},
        {0, 0, 1, height, 0},
        {0, 0, width, 4, 1},
    };
    // OpenJPEG's whole decode at each reduction.
    std::vector<Component> decodes[3];
    for (SubWindow const& w : windows) {
        // Windows near a tile edge close to the image's start or end are cut to the image.
        int const x0 = w.x1 == 0 ? 0 : std::max(w.x0, 0);
        int const y0 = w.x1 == 0 ? 0 : std::max(w.y0, 0);
        int const x1 = w.x1 == 0 ? width : std::min(w.x1, width);
        int const y1 = w.x1 == 0 ? height : std::min(w.y1, height);
        SCOPED_TRACE(::testing::Message() << "window " << x0 << "," << y0 << " to " << x1 << "," << y1 << " at reduction "
                                          << w.reduction);
        std::vector<Component>& components = decodes[static_cast<std::size_t>(w.reduction)];
        if (components.empty()) {
            ASSERT_TRUE(decodeWhole(path, f, w.reduction, components));
        }
        // The window on the reduced grid; read at that size, each pixel is its own source.
        std::int64_t const firstX = ceilShift(f.x0 + x0, w.reduction);
        std::int64_t const firstY = ceilShift(f.y0 + y0, w.reduction);
        int const outWidth = static_cast<int>(ceilShift(f.x0 + x1, w.reduction) - firstX);
        int const outHeight = static_cast<int>(ceilShift(f.y0 + y1, w.reduction) - firstY);
        VellTest::Window window;
        window.firstColumn = x0;
        window.firstRow = y0;
        window.lastColumn = x1 - 1;
        window.lastRow = y1 - 1;
        if (w.reduction > 0) {
            window.scaledWidth = outWidth;
            window.scaledHeight = outHeight;
        }
        VellTest::Delivered const got = VellTest::readFrame(*frame, window);
        ASSERT_EQ(got.columns, outWidth);
        ASSERT_EQ(got.rows, outHeight);
        int const pixelBytes = f.components == 1 ? 1 : 4;
        int mismatches = 0;
        for (int y = 0; y < outHeight; ++y)
            for (int x = 0; x < outWidth; ++x)
                for (int b = 0; b < pixelBytes; ++b) {
                    int const want = b == 3 ? 255 : upsampled(components[static_cast<std::size_t>(b)], firstX + x, firstY + y);
                    if (got.at(x, y, b, pixelBytes) != want && mismatches++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " byte " << b << ": "
                                      << int(got.at(x, y, b, pixelBytes)) << " != " << want;
                }
        EXPECT_EQ(mismatches, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Jpeg2000SubSamplingTest,
    ::testing::Values(
        // gray sampled every 3 columns and 2 rows, tiles of 37 x 23
        SubSampledFile{"GrayTiles", 0, 0, 100, 60, 0, 0, 37, 23, 1, {3, 1, 1}, {2, 1, 1}},
        // the conformance file's 17 x 7 beside a full and a 3 x 2 component, tiles of 73 x 41
        SubSampledFile{"RgbTiles", 0, 0, 200, 120, 0, 0, 73, 41, 3, {1, 17, 3}, {1, 7, 2}},
        // the same in one tile: areas of it, and windows and bands starting between samples
        SubSampledFile{"RgbOneTile", 0, 0, 200, 120, 0, 0, 200, 120, 3, {1, 17, 3}, {1, 7, 2}},
        // an image and tiles off the grid's origin (the image at a multiple of every step)
        SubSampledFile{"RgbOffsetTiles", 51, 14, 191, 94, 20, 5, 64, 33, 3, {1, 17, 3}, {1, 7, 2}},
        // an image origin between samples: its first pixels take the first sample
        SubSampledFile{"GrayOffsetBetweenSamples", 5, 3, 104, 63, 2, 1, 37, 23, 1, {3, 1, 1}, {2, 1, 1}},
        // tiles that are multiples of the steps at every reduction read: whole tiles throughout
        SubSampledFile{"RgbAlignedTiles", 0, 0, 200, 120, 0, 0, 64, 32, 3, {1, 2, 2}, {1, 2, 2}},
        // the conformance file b2_mono's 5 x 3 at (1, 160) in tiles of 379 x 161, beside a full
        // component: the first tile row is the one row 160, which holds no 5 x 3 sample
        SubSampledFile{"RgbFirstTileRowWithoutSample", 1, 160, 421, 360, 0, 0, 379, 161, 3, {1, 5, 5}, {1, 3, 3}},
        // tiles that are multiples of the steps, the first row of which holds no sample of the
        // 3 x 3 component: OpenJPEG decodes the image but not such a tile alone (and its encoder
        // fails on a first tile column without samples)
        SubSampledFile{"RgbAlignedTilesFirstRowWithoutSample", 0, 5, 36, 29, 0, 0, 6, 6, 3, {1, 3, 2}, {1, 3, 1}},
        // whole tiles from an image origin between samples: the first tile holds the first ones
        // (made by make_fixtures.sh: OpenJPEG's encoder corrupts its heap on the first tile row,
        // which holds one row of 3 x 3 samples, none at the first reduction)
        SubSampledFile{"RgbAlignedTilesOriginBetweenSamples", 1, 1, 37, 29, 0, 0, 6, 6, 3, {1, 3, 2}, {1, 3, 1},
                       "jpeg2000/subsampled_aligned_origin.j2k"},
        // opj_compress's files (tests/data/jpeg2000/make_fixtures.sh)
        committed("OpjCompressGray5x3", "jpeg2000/subsampled_origin_5x3.j2k"),
        committed("OpjCompressRgb3x3", "jpeg2000/subsampled_origin_3x3.j2k"),
        committed("OpjCompressRgb2x1", "jpeg2000/subsampled_origin_2x1.j2k")),
    [](::testing::TestParamInfo<SubSampledFile> const& info) { return std::string(info.param.what); });

// An RGB PPM as opj_decompress writes it.
struct Ppm {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> samples;
};

bool readPpm(std::string const& path, Ppm& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    int fields[3] = {0, 0, 0};
    for (int& field : fields) {
        while (in >> std::ws && in.peek() == '#')
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        in >> field;
    }
    in.get();
    image.width = fields[0];
    image.height = fields[1];
    image.samples.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return magic == "P6" && fields[2] == 255 &&
           image.samples.size() == 3 * std::size_t(image.width) * std::size_t(image.height);
}

// opj_compress's files (tests/data/jpeg2000/make_fixtures.sh), whole and by windows across the
// first tile edges and at the image's start, equal to opj_decompress -upsample; but for one
// difference: before a component's first sample it pads with zeros where the reader takes that
// sample.
class Jpeg2000SubSampledFileTest : public VellTest::SessionTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(Jpeg2000SubSampledFileTest, ReadsAsOpjDecompressUpsamplesIt)
{
    std::string const name = std::string("jpeg2000/") + GetParam();
    Ppm decoded;
    ASSERT_TRUE(readPpm(VellTest::dataFile(name + ".ppm"), decoded));
    SubSampledFile f{};
    ASSERT_TRUE(readGeometry(VellTest::dataFile(name + ".j2k"), f));
    int const width = f.x1 - f.x0;
    int const height = f.y1 - f.y0;
    ASSERT_EQ(decoded.width, width);
    ASSERT_EQ(decoded.height, height);
    ASSERT_EQ(f.components, 3);
    // Frame pixels of each component's first sample.
    int firstColumn[3], firstRow[3];
    for (int c = 0; c < 3; ++c) {
        firstColumn[c] = static_cast<int>(ceilDiv(f.x0, f.dx[c])) * f.dx[c] - f.x0;
        firstRow[c] = static_cast<int>(ceilDiv(f.y0, f.dy[c])) * f.dy[c] - f.y0;
    }
    Jpeg2000FormatCodec codec;
    Vell::FileSpecifier const spec = VellTest::pathSpec(VellTest::dataFile(name + ".j2k"));
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    int const edgeX = f.tileX0 + f.tileWidth * (1 + (f.x0 - f.tileX0) / f.tileWidth) - f.x0;
    int const edgeY = f.tileY0 + f.tileHeight * (1 + (f.y0 - f.tileY0) / f.tileHeight) - f.y0;
    struct {
        int x0, y0, x1, y1;
    } const windows[] = {
        {0, 0, width, height},
        {std::max(edgeX - 3, 0), std::max(edgeY - 3, 0), std::min(edgeX + 9, width), std::min(edgeY + 8, height)},
        {edgeX + 1, edgeY + 1, width - 1, height - 1},
        {edgeX, 0, edgeX + 1, height},
        {0, 0, 1, 1},
        {0, 0, width, 1},
        {0, 0, 1, height}};
    for (auto const& w : windows) {
        SCOPED_TRACE(::testing::Message() << "window " << w.x0 << "," << w.y0 << " to " << w.x1 << "," << w.y1);
        VellTest::Window window;
        window.firstColumn = w.x0;
        window.firstRow = w.y0;
        window.lastColumn = w.x1 - 1;
        window.lastRow = w.y1 - 1;
        VellTest::Delivered const got = VellTest::readFrame(*frame, window);
        ASSERT_EQ(got.columns, w.x1 - w.x0);
        ASSERT_EQ(got.rows, w.y1 - w.y0);
        int mismatches = 0;
        for (int y = 0; y < got.rows; ++y)
            for (int x = 0; x < got.columns; ++x)
                for (int b = 0; b < 4; ++b) {
                    std::size_t const column = static_cast<std::size_t>(std::max(w.x0 + x, b < 3 ? firstColumn[b] : 0));
                    std::size_t const row = static_cast<std::size_t>(std::max(w.y0 + y, b < 3 ? firstRow[b] : 0));
                    int const want =
                        b == 3 ? 255 : decoded.samples[3 * (row * std::size_t(width) + column) + std::size_t(b)];
                    if (got.at(x, y, b, 4) != want && mismatches++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " byte " << b << ": " << int(got.at(x, y, b, 4))
                                      << " != " << want;
                }
        EXPECT_EQ(mismatches, 0);
    }
}

// 3 x 2 in tiles of 37 x 23; 3 x 3 and 2 x 1 in tiles of 7 x 5 from an image origin between
// samples.
INSTANTIATE_TEST_SUITE_P(Files, Jpeg2000SubSampledFileTest,
                         ::testing::Values("subsampled_tiles", "subsampled_origin_3x3", "subsampled_origin_2x1"));

} // namespace
