// mksid2: writes a generation-2 MrSID file of an image GDAL reads, with the test encoder; for
// fixtures and checks only (never installed).
#include "MG2TestEncoder.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"

#include <gdal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: mksid2 [options] input output.sid\n"
                 "  --levels N          wavelet levels (default 4)\n"
                 "  --bin-width B       bin width of every subband (default 1; 16-bit images want more)\n"
                 "  --block WxH         block size in subband samples (default 64x64)\n"
                 "  --record WxH        record size (default 32x16)\n"
                 "  --no-dither         no dither, and the metadata says so\n"
                 "  --other-dither S    dither with another table drawn from seed S\n"
                 "  --seed S            seed of the subbands' dither offsets (default 1)\n"
                 "  --virtual X0,Y0,X1,Y1[,SCALE]  a virtual support\n"
                 "  --no-metadata       no metadata block\n"
                 "  --zero-bands        band data also for blocks of zeros\n"
                 "  --password P        lock the image with the password\n"
                 "  --16                16-bit samples whatever the input's type\n"
                 "  --decoded FILE      also decode the file at scale 0 and write its samples, band\n"
                 "                      after band, native byte order\n"
                 "  --dump-dither FILE  write the library's dither table (128 x 128 floats) and stop\n");
}

// Succeeds only when both numbers convert: "32x16" gives a = 32 and b = 16, while "32" returns
// false although a is already overwritten, so callers must give up on false.
bool parsePair(char const* text, int& a, int& b) { return std::sscanf(text, "%dx%d", &a, &b) == 2; }

// Replaces whatever the path held. True means that every byte was accepted and that closing
// succeeded too.
bool writeFile(std::string const& path, void const* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool const ok = std::fwrite(data, 1, size, f) == size;
    // fclose stands first in the condition so that the file is closed after a short write as well.
    // Its result counts because buffered bytes may reach the disk only here, and a full disk can
    // show up this late.
    return std::fclose(f) == 0 && ok;
}

// Loads the whole raster into memory, one 16-bit plane per band whatever the source type. On
// false, img may be partly filled and must not be encoded.
bool readImage(char const* path, bool force16, MG2Enc::SourceImage& img)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path, GA_ReadOnly);
    if (ds == nullptr)
        return false;
    img.width = GDALGetRasterXSize(ds);
    img.height = GDALGetRasterYSize(ds);
    img.bands = GDALGetRasterCount(ds);
    if (img.bands != 1 && img.bands != 3 && img.bands != 4) {
        std::fprintf(stderr, "mksid2: %d bands; MG2 stores 1, 3 or 4\n", img.bands);
        GDALClose(ds);
        return false;
    }
    // Band 1 alone decides the sample size for all bands. Any type other than GDT_Byte, floating
    // point included, makes the image a 16-bit one.
    GDALDataType const type = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    img.sixteenBit = force16 || type != GDT_Byte;
    bool ok = true;
    // GDAL counts bands from 1. The loop ends at the first failed read, and the dataset is still
    // closed below.
    for (int b = 1; b <= img.bands && ok; ++b) {
        std::vector<std::uint16_t> plane(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
        // GDAL converts to the buffer type GDT_UInt16, so 8-bit samples keep their values 0 to 255
        // in wider cells. The two zero spacings mean tightly packed pixels and rows, which is what
        // a plane of width x height elements needs.
        ok = GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, 0, img.width, img.height, plane.data(), img.width,
                          img.height, GDT_UInt16, 0, 0) == CE_None;
        img.planes.push_back(std::move(plane));
    }
    GDALClose(ds);
    return ok;
}

// The file decoded whole at scale 0 by the library's decoder, samples band after band.
bool decodeFile(std::vector<unsigned char> const& bytes, bool dithered, bool sixteenBit, std::string const& path)
{
    using namespace DororoDire;
    LTIODynamicMemStream stream;
    stream.initialize(static_cast<unsigned int>(bytes.size() + 16), 2.0f);
    stream.open();
    stream.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    stream.close();
    MG2DBInfo* db = new MG2FileDBInfo(&stream, nullptr, dithered, false, false);
    // The owner deletes the database on every return, while the raw pointer serves the calls
    // below. Locals are destroyed in reverse order, so the decoder goes before the database and
    // the database before the stream it was given; keep the declarations in this order.
    std::unique_ptr<MG2DBInfo> owner(db);
    if (static_cast<MG2FileDBInfo*>(db)->init() != 0)
        return false;
    LTIGeomDim<int> const dims = db->getDimsAtScale(0);
    LTIGeomRect<int, true> stored;
    int scale = 0;
    // Rectangles have inclusive corners, hence width - 1 and height - 1 for the whole image. The
    // call fills in stored and scale, and decoding below works with these rather than with the
    // rectangle asked for.
    if (db->getRealSupport(LTIGeomRect<int, true>(0, 0, dims.width - 1, dims.height - 1), 0, stored, scale) != 0)
        return false;
    unsigned short const bands = static_cast<unsigned short>(db->getNumBands());
    // Anything but 1 or 3 bands is taken as four colours, which holds because readImage lets only
    // 1, 3 or 4 bands through.
    LTIColorSpace const space = bands == 1 ? LTIColorSpace::Gray : bands == 3 ? LTIColorSpace::RGB : LTIColorSpace::FourColor;
    LTISceneBuffer buffer(LTIPixel(space, bands, sixteenBit ? LTIDataType::Uint16 : LTIDataType::Uint8),
                          static_cast<unsigned int>(dims.width), static_cast<unsigned int>(dims.height), nullptr);
    MG2Decoder decoder(db, nullptr);
    if (decoder.initialize() != 0 || decoder.begin(stored, static_cast<signed char>(scale), 64) != 0)
        return false;
    // Each strip is decoded into a window on the one full-size buffer, so the bands are complete
    // once the loop ends.
    for (unsigned int k = 0; k < decoder.getNumStrips(); ++k) {
        LTIGeomRect<int, true> const strip = decoder.getStripRect(k);
        // The window starts at the strip's row counted from the top of the stored rectangle. With
        // stored.y0 = 0, a strip of rows 64 to 127 gets a window at row 64 that is 127 - 64 + 1 =
        // 64 rows tall.
        LTISceneBuffer window(buffer, 0, static_cast<unsigned int>(strip.y0 - stored.y0), static_cast<unsigned int>(dims.width),
                              static_cast<unsigned int>(strip.y1 - strip.y0 + 1));
        if (decoder.decodeStrip(window) != 0)
            return false;
    }
    decoder.end();
    // Bytes of one band: 300 x 200 samples take 60000 bytes at 8 bits and 120000 at 16. The
    // factors are widened before multiplying so that the product is not computed in int.
    std::size_t const planeBytes =
        static_cast<std::size_t>(dims.width) * static_cast<std::size_t>(dims.height) * (sixteenBit ? 2u : 1u);
    std::vector<unsigned char> out;
    for (unsigned short b = 0; b < bands; ++b) {
        auto const* p = static_cast<unsigned char const*>(buffer.getTotalBandData(b));
        out.insert(out.end(), p, p + planeBytes);
    }
    return writeFile(path, out.data(), out.size());
}

} // namespace

// Exit status 0 means success, 1 that reading, encoding, writing or decoding failed, and 2 that
// the command line was not acceptable. Options are all parsed before the input is opened, so their
// order among the file names does not matter.
int main(int argc, char** argv)
{
    MG2Enc::Options opt;
    bool force16 = false;
    std::string decodedPath;
    // Declared outside the option loop so that the alternative table is still alive when encode
    // runs, long after the option was parsed.
    std::unique_ptr<MG2Enc::DitherTableData> other;
    std::vector<char const*> files;
    for (int i = 1; i < argc; ++i) {
        std::string const a = argv[i];
        // An option that needs a value but comes last matches none of the branches that test this
        // flag. It falls through to the check for a leading '-' and ends in the usage text instead
        // of reading past argv.
        bool const hasValue = i + 1 < argc;
        if (a == "--levels" && hasValue)
            opt.levels = std::atoi(argv[++i]);
        else if (a == "--bin-width" && hasValue)
            opt.binWidth = std::strtof(argv[++i], nullptr);
        else if (a == "--block" && hasValue) {
            if (!parsePair(argv[++i], opt.blockWidth, opt.blockHeight))
                return usage(), 2;
        } else if (a == "--record" && hasValue) {
            if (!parsePair(argv[++i], opt.recordWidth, opt.recordHeight))
                return usage(), 2;
        } else if (a == "--no-dither")
            opt.dithered = false;
        else if (a == "--other-dither" && hasValue) {
            other = MG2Enc::anotherDitherTable(std::strtoull(argv[++i], nullptr, 10));
            opt.ditherTable = other->v;
        } else if (a == "--seed" && hasValue)
            opt.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--virtual" && hasValue) {
            // scale starts at 0 because sscanf leaves it alone when only four numbers are given:
            // "0,0,99,49" converts four and means scale 0, "0,0,99,49,1" converts five. Fewer than
            // four is a usage error, and the corners are not used then.
            int x0, y0, x1, y1, scale = 0;
            if (std::sscanf(argv[++i], "%d,%d,%d,%d,%d", &x0, &y0, &x1, &y1, &scale) < 4)
                return usage(), 2;
            opt.virtualSupport = true;
            opt.support = MG2Enc::Rect(x0, y0, x1, y1);
            opt.virtualScale = scale;
        } else if (a == "--no-metadata")
            opt.metadata = false;
        else if (a == "--zero-bands")
            opt.writeZeroBands = true;
        else if (a == "--password" && hasValue)
            opt.password = argv[++i];
        else if (a == "--16")
            force16 = true;
        else if (a == "--decoded" && hasValue)
            decodedPath = argv[++i];
        else if (a == "--dump-dither" && hasValue)
            return writeFile(argv[++i], DororoDire::dither_table, sizeof(float) * 128 * 128) ? 0 : 1;
        else if (a.size() > 1 && a[0] == '-')
            return usage(), 2;
        else
            files.push_back(argv[i]);
    }
    // Exactly two names must remain, input first and output second. A lone "-" counts as a name,
    // since the option check asks for more than one character.
    if (files.size() != 2)
        return usage(), 2;
    MG2Enc::SourceImage img;
    if (!readImage(files[0], force16, img)) {
        std::fprintf(stderr, "mksid2: cannot read %s\n", files[0]);
        return 1;
    }
    MG2Enc::Encoded enc;
    try {
        // Nothing but enc.bytes is used of the result below, so the planes are not asked for.
        opt.keepPlanes = false;
        enc = MG2Enc::encode(img, opt);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "mksid2: %s\n", e.what());
        return 1;
    }
    if (!writeFile(files[1], enc.bytes.data(), enc.bytes.size())) {
        std::fprintf(stderr, "mksid2: cannot write %s\n", files[1]);
        return 1;
    }
    // The ratio sets the raw samples against the file: 512 x 512 in 3 bands of 8 bits is 786432
    // bytes, so a file of 78643 bytes prints 10.0:1. Width becomes a double first, which keeps the
    // product out of int range trouble.
    std::printf("%s: %d x %d, %d band(s), %d-bit, %d levels, %zu bytes (%.1f:1)\n", files[1], img.width, img.height,
                img.bands, img.sixteenBit ? 16 : 8, opt.levels, enc.bytes.size(),
                static_cast<double>(img.width) * img.height * img.bands * (img.sixteenBit ? 2 : 1) /
                    static_cast<double>(enc.bytes.size()));
    // decodeFile has no parameter for a password, so a locked image is turned away before it is
    // tried.
    if (!decodedPath.empty() && !opt.password.empty()) {
        std::fprintf(stderr, "mksid2: --decoded takes unlocked images only\n");
        return 2;
    }
    // Decoding starts from the bytes in memory, not from the file just written, and gets the same
    // dither flag and sample size the encoder worked with.
    if (!decodedPath.empty() && !decodeFile(enc.bytes, opt.dithered, img.sixteenBit, decodedPath)) {
        std::fprintf(stderr, "mksid2: decoding %s failed\n", files[1]);
        return 1;
    }
    return 0;
}
