// The TIFF directory, the GeoTIFF key directory and the GeoTIFF metadata translation, checked
// against libtiff, libgeotiff and GDAL reading the same GeoTIFFs, and on hostile directories.

#include "MrSidTestSupport.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lti_geoTIFFDirectory.h"
#include "mrsid/lti_geoTIFFMetadata.h"
#include "mrsid/lti_ifd.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_tiffMetadata.h"

#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>
#include <geotiff/geotiff.h>
#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TiffDirectory_test {

using namespace DororoDire;

namespace {

using Bytes = std::vector<unsigned char>;

// A memory stream holding the bytes, at position 0.
struct MemStream {
    // The default argument makes an empty stream for a writer to fill. The status checks are
    // EXPECT because gtest's ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit MemStream(Bytes const& bytes = {})
    {
        EXPECT_EQ(stream.initialize(64, 1.5f), 0u);
        EXPECT_EQ(stream.open(), 0u);
        // data() of an empty vector may be null, so an empty stream is left unwritten.
        if (!bytes.empty())
            stream.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        // The write leaves the position at the end, and the readers must begin at the header.
        stream.seek(0, LTIO_SEEK_DIR_BEG);
    }
    // Measures the stream by the position at its end, reads it from the start and then puts the
    // caller's position back, so that it can be called between other reads and writes. An empty
    // stream gives an empty vector.
    Bytes bytes()
    {
        long long const here = stream.tell();
        stream.seek(0, LTIO_SEEK_DIR_END);
        Bytes out(static_cast<std::size_t>(stream.tell()));
        stream.seek(0, LTIO_SEEK_DIR_BEG);
        if (!out.empty())
            stream.read(out.data(), static_cast<unsigned int>(out.size()));
        stream.seek(here, LTIO_SEEK_DIR_BEG);
        return out;
    }
    LTIODynamicMemStream stream;
};

Bytes fileBytes(std::string const& path)
{
    // A path that cannot be opened yields no characters, so the result is empty and the later
    // reading of a header reports it.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(std::string const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A one-pixel GeoTIFF of NAD83 / UTM 11N made by GDAL, the way gdal_translate -outsize 1 1 -a_srs
// EPSG:26911 -a_ullr 500000 4200000 500030 4199970 makes it; or with a rotated geotransform.
struct Fixture {
    // Also the stem of the file made in the temporary directory, so two fixtures in one directory
    // need different names.
    char const* name;
    bool bigEndian;
    bool pixelIsPoint;
    bool rotated;
};

// In GDAL's order: x of the outer corner, x per column, x per row, y of the corner, y per column,
// y per row. The middle of the first pixel is half a column and half a row on: x = 500000 + 15 +
// 2.5 = 500017.5 and y = 4200000 + 2 - 15 = 4199987.
double const kRotatedTransform[6] = {500000, 30, 5, 4200000, 4, -30};

std::string makeGeoTIFF(VellTest::TempDir const& dir, Fixture const& f)
{
    GDALAllRegister();
    std::string const path = dir.file(std::string(f.name) + ".tif");
    // The source is an in-memory image with one band of one byte pixel; the tests look at the
    // tags, so no pixel value is set.
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH src = GDALCreate(mem, "", 1, 1, 1, GDT_Byte, nullptr);
    // Set on the source before the translation, which carries the item over into the raster type
    // key of the GeoTIFF.
    if (f.pixelIsPoint)
        GDALSetMetadataItem(src, "AREA_OR_POINT", "Point", nullptr);
    std::vector<char const*> args = {"-of", "GTiff", "-a_srs", "EPSG:26911"};
    // Two corners can only describe an image without rotation. A rotated one therefore gets its
    // whole geotransform on the source, from where the translation copies it.
    if (!f.rotated) {
        for (char const* a : {"-a_ullr", "500000", "4200000", "500030", "4199970"})
            args.push_back(a);
    } else {
        double gt[6];
        std::memcpy(gt, kRotatedTransform, sizeof gt);
        GDALSetGeoTransform(src, gt);
    }
    if (f.bigEndian) {
        args.push_back("-co");
        args.push_back("ENDIANNESS=BIG");
    }
    // GDAL takes the options as a C argument list, which ends at a null pointer.
    args.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(const_cast<char**>(args.data()), nullptr);
    GDALDatasetH out = GDALTranslate(path.c_str(), src, options, nullptr);
    EXPECT_NE(out, nullptr);
    // Closing the dataset completes the file on disk, so it has to happen before the path is
    // handed to a reader.
    GDALClose(out);
    GDALTranslateOptionsFree(options);
    GDALClose(src);
    return path;
}

// The values libtiff reads for a tag, as bytes of our entry's layout; false when it has none.
bool libtiffValues(TIFF* tif, IFD::Entry const& e, Bytes& out)
{
    void* data = nullptr;
    // For these array tags libtiff passes a 16-bit count before the data pointer, and leaving the
    // count out would make it write through the wrong argument. The array is libtiff's own memory
    // in the host's byte order, so it is copied and not freed.
    if (e.tag == 33550 || e.tag == 33922 || e.tag == 34264 || e.tag == 34736 || e.tag == 34735) {
        std::uint16_t count16 = 0;
        if (!TIFFGetField(tif, e.tag, &count16, &data))
            return false;
        out.assign(static_cast<unsigned char*>(data),
                   static_cast<unsigned char*>(data) + count16 * IFD::typeBytes(e.type));
        return true;
    }
    // Type 2 is ASCII. The terminator belongs to the entry's count, hence the extra byte.
    if (e.type == 2) {
        char* text = nullptr;
        if (!TIFFGetField(tif, e.tag, &text))
            return false;
        out.assign(text, text + std::strlen(text) + 1);
        return true;
    }
    // Strip offsets and strip byte counts come from libtiff as an array of 64-bit values. An image
    // of one pixel has one strip, so the first value is enough, and it is narrowed to the four
    // bytes of a LONG entry.
    if (e.tag == 273 || e.tag == 279) {
        std::uint64_t* v = nullptr;
        if (!TIFFGetField(tif, e.tag, &v))
            return false;
        std::uint32_t const v32 = static_cast<std::uint32_t>(v[0]);
        out.assign(reinterpret_cast<unsigned char const*>(&v32), reinterpret_cast<unsigned char const*>(&v32) + 4);
        return true;
    }
    // Width, length and rows per strip are 32 bits wide in libtiff's interface, whatever the file
    // holds. TIFFGetField writes through an untyped argument, so the variable must have that
    // width; only afterwards is the value cut to the two bytes of a SHORT entry.
    if (e.tag == 256 || e.tag == 257 || e.tag == 278) {
        std::uint32_t v = 0;
        if (!TIFFGetField(tif, e.tag, &v))
            return false;
        std::uint16_t const v16 = static_cast<std::uint16_t>(v);
        out.assign(reinterpret_cast<unsigned char const*>(&v16), reinterpret_cast<unsigned char const*>(&v16) + 2);
        return true;
    }
    // What remains is read as a single 16-bit value. A tag that libtiff returns in another width
    // needs a branch of its own above, since nothing checks the pointer's type here.
    std::uint16_t v = 0;
    if (!TIFFGetField(tif, e.tag, &v))
        return false;
    out.assign(reinterpret_cast<unsigned char const*>(&v), reinterpret_cast<unsigned char const*>(&v) + 2);
    return true;
}

Bytes entryBytes(IFD::Entry const& e)
{
    // The values are compared as they lie in memory, so both sides must already be in the host's
    // byte order, including those from a big-endian file.
    auto const* p = static_cast<unsigned char const*>(e.data);
    return Bytes(p, p + e.getDataSize());
}

TEST(IFD, ReadsGDALGeoTIFFsAsLibtiffAndLibgeotiffDo)
{
    MrSidTest::useGDALData();
    VellTest::TempDir dir;
    Fixture const fixtures[] = {
        {"little", false, false, false},
        {"big", true, false, false},
        {"point", false, true, false},
        {"rotated", true, false, true},
    };
    for (Fixture const& f : fixtures) {
        std::string const path = makeGeoTIFF(dir, f);
        MemStream s(fileBytes(path));
        IFD ifd;
        ASSERT_EQ(ifd.readFirstIFD(s.stream), 0u) << f.name;

        // XTIFFOpen registers the GeoTIFF tags with libtiff, which the typed reading of tags such
        // as 33550 and 34735 in libtiffValues relies on.
        TIFF* tif = XTIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // A lower bound on the entries keeps the loop below from passing with little or nothing
        // compared.
        EXPECT_GE(ifd.getNumEntries(), 12u) << f.name;
        // getEntry gives null past the last index, which ends the loop; the key loop further down
        // works the same way.
        for (unsigned int i = 0; IFD::Entry const* e = ifd.getEntry(i); ++i) {
            Bytes expected;
            ASSERT_TRUE(libtiffValues(tif, *e, expected)) << f.name << " tag " << e->tag;
            EXPECT_EQ(entryBytes(*e), expected) << f.name << " tag " << e->tag;
        }

        // The keys as libgeotiff lists them.
        GTIF* gtif = GTIFNew(tif);
        ASSERT_NE(gtif, nullptr);
        GeoTIFFDirectory keys;
        ASSERT_EQ(keys.load(ifd), 0u) << f.name;
        int versions[3] = {0, 0, 0}, keyCount = 0;
        GTIFDirectoryInfo(gtif, versions, &keyCount);
        // Equal counts, together with finding each of our keys in libgeotiff below, mean that
        // neither side has a key the other lacks.
        EXPECT_EQ(static_cast<int>(keys.getNumKeys()), keyCount) << f.name;
        for (unsigned int i = 0; GeoTIFFDirectory::GeoKey const* key = keys.getGeoKey(i); ++i) {
            int size = 0;
            tagtype_t type = TYPE_UNKNOWN;
            int const count = GTIFKeyInfo(gtif, static_cast<geokey_t>(key->id), &size, &type);
            ASSERT_GT(count, 0) << f.name << " key " << key->id;
            // One zeroed byte more than the values need, so that an ASCII value is terminated
            // however many characters GTIFKeyGet fills in.
            std::vector<unsigned char> value(static_cast<std::size_t>(count * size + 1), 0);
            GTIFKeyGet(gtif, static_cast<geokey_t>(key->id), value.data(), 0, count);
            // ASCII keys are compared as C strings and their counts are left out. Other keys must
            // agree in count and in every byte of their values.
            if (key->type == 2) {
                EXPECT_EQ(type, TYPE_ASCII);
                EXPECT_STREQ(reinterpret_cast<char const*>(key->data), reinterpret_cast<char const*>(value.data()))
                    << f.name << " key " << key->id;
            } else {
                EXPECT_EQ(key->count, count) << f.name << " key " << key->id;
                EXPECT_EQ(0, std::memcmp(key->data, value.data(), static_cast<std::size_t>(count * size)))
                    << f.name << " key " << key->id;
            }
        }
        // The key handle refers to the open TIFF, so it is released first.
        GTIFFree(gtif);
        XTIFFClose(tif);

        // The pixel centre of the upper-left pixel, whichever way the file puts its origin.
        LTIMetadataDatabase database;
        ASSERT_EQ(LTIGeoTIFFMetadata::loadMetadata(ifd, database), 0u) << f.name;
        LTIMetadataAcc acc(database);
        double x = 0, y = 0;
        ASSERT_EQ(acc.get_xy_origin(x, y), 0u) << f.name;
        double const* gt = kRotatedTransform;
        // Half a step along each axis from the outer corner. The unrotated fixtures have the
        // corner (500000, 4200000) and 30 unit pixels, so their centre is (500015, 4199985); the
        // one marked as point must give the same.
        double const ex = f.rotated ? gt[0] + 0.5 * gt[1] + 0.5 * gt[2] : 500015;
        double const ey = f.rotated ? gt[3] + 0.5 * gt[4] + 0.5 * gt[5] : 4199985;
        EXPECT_DOUBLE_EQ(x, ex) << f.name;
        EXPECT_DOUBLE_EQ(y, ey) << f.name;
        EXPECT_TRUE(database.has("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey")) << f.name;
        char const* pcs = nullptr;
        EXPECT_EQ(acc.get_string("GEOTIFF_CHAR::ProjectedCSTypeGeoKey", pcs), 0u);
        EXPECT_STREQ(pcs, "PCS_NAD83_UTM_zone_11N");
        // Keys GDAL itself would convert give no WKT here.
        char* wkt = nullptr;
        // A status of 1 comes with a null pointer, so there is no string to release.
        EXPECT_EQ(LTIGeoTIFFMetadata::getWKT(static_cast<IFD const&>(ifd), wkt), 1u) << f.name;
        EXPECT_EQ(wkt, nullptr);

        // Written back in the file's byte order, libtiff reads the same directory again.
        MemStream out;
        ASSERT_EQ(ifd.writeFirstIFD(out.stream, f.bigEndian), 0u) << f.name;
        Bytes const written = out.bytes();
        EXPECT_EQ(written[0], f.bigEndian ? 'M' : 'I');
        MemStream again(written);
        // The written bytes go through readFirstIFD again, and tag, type, count and values are
        // compared entry by entry, so a mistake in swapping any value width for the big-endian
        // files shows up here.
        IFD reread;
        ASSERT_EQ(reread.readFirstIFD(again.stream), 0u) << f.name;
        // Fatal on purpose: the loop below uses the reread entry at the same index without a null
        // check.
        ASSERT_EQ(reread.getNumEntries(), ifd.getNumEntries());
        for (unsigned int i = 0; IFD::Entry const* e = ifd.getEntry(i); ++i) {
            IFD::Entry const* r = reread.getEntry(i);
            EXPECT_EQ(r->tag, e->tag);
            EXPECT_EQ(r->type, e->type);
            EXPECT_EQ(r->count, e->count);
            EXPECT_EQ(entryBytes(*r), entryBytes(*e)) << f.name << " tag " << e->tag;
        }
    }
}

TEST(LTIGeoTIFFMetadata, MSIBoxIsAGeoTIFFGDALReads)
{
    VellTest::TempDir dir;
    GDALAllRegister();
    for (bool rotated : {false, true}) {
        LTIMetadataDatabase database;
        LTIMetadataAcc acc(database);
        // The origin record is the centre of the upper-left pixel, while the geotransform that
        // GDAL reports further down starts at that pixel's outer corner.
        ASSERT_EQ(acc.set_xy_origin(500015, 4199985), 0u);
        ASSERT_EQ(acc.set_x_res(30), 0u);
        ASSERT_EQ(acc.set_y_res(30), 0u);
        if (rotated) {
            ASSERT_EQ(acc.set_x_rot(5), 0u);
            ASSERT_EQ(acc.set_y_rot(4), 0u);
        }
        unsigned short const one = 1, pcs = 26911;
        ASSERT_EQ(acc.set_uint16("GEOTIFF_NUM::1024::GTModelTypeGeoKey", &one, 1), 0u);
        ASSERT_EQ(acc.set_uint16("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", &pcs, 1), 0u);
        ASSERT_EQ(acc.set_string("GEOTIFF_NUM::1026::GTCitationGeoKey", "NAD83 / UTM zone 11N"), 0u);
        // A readable value name is no key.
        ASSERT_EQ(acc.set_string("GEOTIFF_CHAR::GTModelTypeGeoKey", "ModelTypeProjected"), 0u);

        MemStream s;
        ASSERT_EQ(LTIGeoTIFFMetadata::writeMSIBox(database, s.stream), 0u);
        std::string const path = dir.file(rotated ? "rotated.tif" : "box.tif");
        // The box goes to a real file because GDAL and libgeotiff both open it by path, as they
        // would any other GeoTIFF.
        writeFile(path, s.bytes());

        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        double gt[6];
        ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
        // From the centre back to the corner by half a column and half a row: rotated, x = 500015
        // - 17.5 = 499997.5, and y on the next line is 4199985 + 13 = 4199998. Without rotation
        // the half steps are 15, which gives 500000 and 4200000.
        EXPECT_DOUBLE_EQ(gt[0], rotated ? 500015 - (30 + 5) / 2.0 : 500000);
        EXPECT_DOUBLE_EQ(gt[3], rotated ? 4199985 - (4 - 30) / 2.0 : 4200000);
        EXPECT_DOUBLE_EQ(gt[1], 30);
        // The y resolution record is a positive 30, yet the row step is negative because y falls
        // from one row to the next.
        EXPECT_DOUBLE_EQ(gt[5], -30);
        EXPECT_DOUBLE_EQ(gt[2], rotated ? 5 : 0);
        EXPECT_DOUBLE_EQ(gt[4], rotated ? 4 : 0);
        OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
        ASSERT_NE(srs, nullptr);
        EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "26911");
        GDALClose(ds);

        TIFF* tif = XTIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        GTIF* gtif = GTIFNew(tif);
        int versions[3], keyCount = 0;
        GTIFDirectoryInfo(gtif, versions, &keyCount);
        // Three numeric records make three keys: 1024, 1026 and 3072. The GEOTIFF_CHAR record adds
        // none.
        EXPECT_EQ(keyCount, 3);
        char citation[64] = {};
        // The citation has 20 characters, and the returned count includes the terminator.
        EXPECT_EQ(GTIFKeyGet(gtif, GTCitationGeoKey, citation, 0, sizeof citation), 21);
        EXPECT_STREQ(citation, "NAD83 / UTM zone 11N");
        GTIFFree(gtif);
        XTIFFClose(tif);
    }

    // Nothing to write: no bytes, success.
    LTIMetadataDatabase empty;
    MemStream s;
    EXPECT_EQ(LTIGeoTIFFMetadata::writeMSIBox(empty, s.stream), 0u);
    EXPECT_TRUE(s.bytes().empty());
}

TEST(LTIGeoTIFFMetadata, ResolutionRationals)
{
    struct Case {
        bool present;
        double res;
        std::uint32_t numerator, denominator;
    };
    // Tag 282 holds a numerator and a denominator of 32 bits each. A resolution of 0.5 is 2^29
    // over 2^30, one that is absent is written as 1, and 30 is 30 * 2^24 over 2^24, which still
    // fits. For 1e12 even a denominator of 1 leaves the numerator too large, so it becomes
    // 0xFFFFFFFF.
    Case const cases[] = {
        {true, 0.5, 1u << 29, 1u << 30},
        {false, 0, 1u << 30, 1u << 30},
        {true, 30, 30u << 24, 1u << 24},
        // Beyond 32 bits or below 0 the numerator is clamped, never converted out of range.
        {true, 1e12, 0xFFFFFFFFu, 1},
        {true, -4, 0, 1},
    };
    for (Case const& c : cases) {
        LTIMetadataDatabase database;
        LTIMetadataAcc acc(database);
        // The origin gives the case without a resolution something to write, since an empty
        // database produces no bytes at all.
        ASSERT_EQ(acc.set_xy_origin(1, 2), 0u);
        if (c.present) {
            ASSERT_EQ(acc.set_x_res(c.res), 0u);
        }
        MemStream s;
        ASSERT_EQ(LTIGeoTIFFMetadata::writeMSIBox(database, s.stream), 0u);
        MemStream in(s.bytes());
        IFD ifd;
        ASSERT_EQ(ifd.readFirstIFD(in.stream), 0u);
        IFD::Entry const* e = ifd.findEntry(282);
        ASSERT_NE(e, nullptr);
        auto const* v = static_cast<std::uint32_t const*>(e->data);
        EXPECT_EQ(v[0], c.numerator) << c.res;
        EXPECT_EQ(v[1], c.denominator) << c.res;
    }
}

double const kScale[3] = {2, 2, 0};
double const kTie[6] = {0, 0, 0, 100, 200, 0};

void addDoubles(IFD& ifd, unsigned short tag, std::vector<double> const& values)
{
    // Type 12 is DOUBLE. The entry is made with new and handed to the directory; nothing in these
    // tests deletes it.
    ifd.addEntry(new IFD::Entry(tag, 12, static_cast<unsigned int>(values.size()), values.data()));
}

TEST(LTIGeoTIFFMetadata, TagsAndRecordsBothWays)
{
    struct Case {
        char const* what;
        std::vector<double> scale, tie, matrix;
        int rasterType; // 0: no record
        bool georeferenced;
        // The expected origin record, then the expected x rotation, where 0 means that no rotation
        // record may exist.
        double x, y, xRot;
    };
    // A 4 by 4 matrix by rows: x = 2 * column + 0.5 * row + 100 and y = 0.25 * column - 2 * row +
    // 200. At the pixel centre (0.5, 0.5) that is (101.25, 199.125).
    std::vector<double> const m = {2, 0.5, 0, 100, 0.25, -2, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1};
    // Without a raster type the tie point is taken as a corner, so (100, 200) moves by half of 2
    // to (101, 199); type 2 leaves it in place. A tie at pixel (10, 20) is traced back to pixel
    // (0, 0): x = 100 - 10 * 2 = 80 and y = 200 + 20 * 2 = 240.
    Case const cases[] = {
        {"scale and tie, raster type absent", {2, 2, 0}, {0, 0, 0, 100, 200, 0}, {}, 0, true, 101, 199, 0},
        {"scale and tie, pixel is point", {2, 2, 0}, {0, 0, 0, 100, 200, 0}, {}, 2, true, 100, 200, 0},
        {"tie at another pixel", {2, 2, 0}, {10, 20, 0, 100, 200, 0}, {}, 2, true, 80, 240, 0},
        {"rotated transformation, corner shifted along both axes", {}, {}, m, 1, true, 101.25, 199.125, 0.5},
        {"scale without tie point", {2, 2, 0}, {}, {}, 0, false, 0, 0, 0},
        {"transformation of 15 values", {}, {}, std::vector<double>(m.begin(), m.end() - 1), 0, false, 0, 0, 0},
        {"zero scale falls to the transformation", {0, 2, 0}, {0, 0, 0, 100, 200, 0}, m, 2, true, 100, 200, 0.5},
    };
    for (Case const& c : cases) {
        IFD ifd;
        if (!c.scale.empty())
            addDoubles(ifd, 33550, c.scale);
        if (!c.tie.empty())
            addDoubles(ifd, 33922, c.tie);
        if (!c.matrix.empty())
            addDoubles(ifd, 34264, c.matrix);
        if (c.rasterType != 0) {
            GeoTIFFDirectory keys;
            unsigned short const type = static_cast<unsigned short>(c.rasterType);
            // Key 1025 is the raster type: 1 for area, 2 for point. It goes through the key
            // directory so that loadMetadata finds it as it would in a file.
            keys.addGeoKey(new GeoTIFFDirectory::GeoKey(1025, 3, 1, &type));
            ASSERT_EQ(keys.save(ifd), 0u);
        }
        LTIMetadataDatabase database;
        ASSERT_EQ(LTIGeoTIFFMetadata::loadMetadata(ifd, database), 0u) << c.what;
        LTIMetadataAcc acc(database);
        double x = 0, y = 0, rot = 0;
        // Missing or incomplete georeferencing is not a failure of the load, which gave 0 above;
        // it shows only in the origin record being absent.
        EXPECT_EQ(acc.get_xy_origin(x, y) == 0, c.georeferenced) << c.what;
        if (!c.georeferenced)
            continue;
        EXPECT_DOUBLE_EQ(x, c.x) << c.what;
        EXPECT_DOUBLE_EQ(y, c.y) << c.what;
        EXPECT_EQ(acc.get_x_rot(rot) == 0, c.xRot != 0) << c.what;
        if (c.xRot != 0) {
            EXPECT_DOUBLE_EQ(rot, c.xRot) << c.what;
        }

        // Saved back: the same tags, the rotated case as a transformation only.
        IFD saved;
        ASSERT_EQ(LTIGeoTIFFMetadata::saveMetadata(database, saved), 0u) << c.what;
        if (c.xRot != 0) {
            EXPECT_EQ(saved.findEntry(33550), nullptr);
            EXPECT_EQ(saved.findEntry(33922), nullptr);
            IFD::Entry const* e = saved.findEntry(34264);
            ASSERT_NE(e, nullptr);
            // Saving undoes the shift that loading applied. With raster type 1 the origin goes
            // from 101.25 back to 100, with type 2 it was never moved, and both cases end at the
            // same sixteen values.
            EXPECT_EQ(std::vector<double>(static_cast<double*>(e->data), static_cast<double*>(e->data) + 16), m)
                << c.what;
        } else {
            IFD::Entry const* scale = saved.findEntry(33550);
            IFD::Entry const* tie = saved.findEntry(33922);
            ASSERT_TRUE(scale != nullptr && tie != nullptr) << c.what;
            auto const* s = static_cast<double const*>(scale->data);
            auto const* t = static_cast<double const*>(tie->data);
            EXPECT_EQ(std::vector<double>(s, s + 3), std::vector<double>({2, 2, 0})) << c.what;
            // The tie point moves to pixel (0, 0).
            EXPECT_DOUBLE_EQ(t[3], c.x - (c.rasterType == 2 ? 0 : 1)) << c.what;
            EXPECT_DOUBLE_EQ(t[4], c.y + (c.rasterType == 2 ? 0 : 1)) << c.what;
        }
    }
}

TEST(LTIGeoTIFFMetadata, KeyRecordsAndNoWKT)
{
    MrSidTest::useGDALData();
    IFD ifd;
    GeoTIFFDirectory keys;
    unsigned short const one = 1;
    keys.addGeoKey(new GeoTIFFDirectory::GeoKey(1024, 3, 1, &one));
    ASSERT_EQ(keys.save(ifd), 0u);
    LTIMetadataDatabase database;
    ASSERT_EQ(LTIGeoTIFFMetadata::loadMetadata(ifd, database), 0u);
    // One key becomes two records, the numeric value and its readable name. Saving makes a key
    // from the numeric one alone, so the count further down is 1 again.
    EXPECT_EQ(database.getIndexCount(), 2u);
    EXPECT_TRUE(database.has("GEOTIFF_NUM::1024::GTModelTypeGeoKey"));
    EXPECT_TRUE(database.has("GEOTIFF_CHAR::GTModelTypeGeoKey"));
    EXPECT_TRUE(LTIGeoTIFFMetadata::hasGeoTIFFTags(database));
    EXPECT_TRUE(LTIGeoTIFFMetadata::hasGeoTIFFTags(ifd));
    // A second load finds the names taken.
    EXPECT_EQ(LTIGeoTIFFMetadata::loadMetadata(ifd, database), 50504u);

    IFD saved;
    ASSERT_EQ(LTIGeoTIFFMetadata::saveMetadata(database, saved), 0u);
    GeoTIFFDirectory back;
    ASSERT_EQ(back.load(saved), 0u);
    ASSERT_EQ(back.getNumKeys(), 1u);
    EXPECT_EQ(back.getGeoKey(0)->id, 1024);

    // Starts as a non-null value that must never be used, so the null check below proves that
    // getWKT sets the pointer even when it has no text to give.
    char* wkt = reinterpret_cast<char*>(1);
    EXPECT_EQ(LTIGeoTIFFMetadata::getWKT(static_cast<IFD const&>(ifd), wkt), 1u);
    EXPECT_EQ(wkt, nullptr);
    EXPECT_EQ(LTIGeoTIFFMetadata::getWKT(static_cast<LTIMetadataDatabase const&>(database), wkt), 1u);
    EXPECT_EQ(wkt, nullptr);
    IFD fresh;
    // Reports success and leaves the directory without entries.
    EXPECT_EQ(LTIGeoTIFFMetadata::putWKT("GEOGCS[\"WGS 84\"]", fresh), 0u);
    EXPECT_EQ(fresh.getNumEntries(), 0u);

    // A record of another type stops the saving with 1.
    LTIMetadataAcc acc(database);
    ASSERT_EQ(acc.set_uint32("GEOTIFF_NUM::2048::GeographicTypeGeoKey", 4326u), 0u);
    IFD refused;
    EXPECT_EQ(LTIGeoTIFFMetadata::saveMetadata(database, refused), 1u);

    // The removal also takes the LONG record that saving refused, so nothing is left in the
    // database.
    EXPECT_EQ(LTIGeoTIFFMetadata::removeGeoTIFFTags(database), 0u);
    EXPECT_EQ(database.getIndexCount(), 0u);
}

TEST(GeoTIFFDirectory, SavesAndLoadsKeysInTheirEntries)
{
    GeoTIFFDirectory keys;
    unsigned short const one = 1;
    // Added in falling order of id on purpose: the saved directory below lists 1024 first. The
    // count of 5 covers the four letters and the terminator.
    keys.addGeoKey(new GeoTIFFDirectory::GeoKey(1026, 2, 5, "abcd"));
    keys.addGeoKey(new GeoTIFFDirectory::GeoKey(1024, 3, 1, &one));
    IFD ifd;
    ASSERT_EQ(keys.save(ifd), 0u);
    IFD::Entry const* dir = ifd.findEntry(34735);
    ASSERT_NE(dir, nullptr);
    auto const* s = static_cast<unsigned short const*>(dir->data);
    // The header ends with the number of keys, then come four values for each: id, location,
    // count, value or offset. Key 1024 has location 0 and carries its value 1 in place; key 1026
    // points to five characters at offset 0 of entry 34737.
    EXPECT_EQ(std::vector<unsigned short>(s, s + dir->count),
              std::vector<unsigned short>({1, 1, 0, 2, 1024, 0, 1, 1, 1026, 34737, 5, 0}));
    IFD::Entry const* ascii = ifd.findEntry(34737);
    ASSERT_NE(ascii, nullptr);
    // In the shared ASCII entry a bar takes the place of the key's terminator, and a single zero
    // ends the whole entry. Loading turns the bar back, so the key reads as "abcd" again.
    EXPECT_EQ(entryBytes(*ascii), Bytes({'a', 'b', 'c', 'd', '|', 0}));

    GeoTIFFDirectory back;
    ASSERT_EQ(back.load(ifd), 0u);
    ASSERT_EQ(back.getNumKeys(), 2u);
    EXPECT_STREQ(reinterpret_cast<char const*>(back.findGeoKey(1026)->data), "abcd");
    LTIMetadataDatabase untouched;
    // Both calls give 1 and must leave the database and the directory as they were, which the two
    // counts below check.
    EXPECT_EQ(LTITIFFMetadata::loadMetadata(ifd, untouched), 1u);
    EXPECT_EQ(LTITIFFMetadata::saveMetadata(untouched, ifd), 1u);
    EXPECT_EQ(untouched.getIndexCount(), 0u);
    EXPECT_EQ(ifd.getNumEntries(), 2u);
}

// A DOUBLE key of no values (a hostile file may hold one) still points into entry 34736, so the
// entry is saved with it and the keys load back.
TEST(GeoTIFFDirectory, SavesTheDoublesEntryForADoubleKeyOfNoValues)
{
    GeoTIFFDirectory keys;
    keys.addGeoKey(new GeoTIFFDirectory::GeoKey(2057, 12, 0, nullptr));
    IFD ifd;
    ASSERT_EQ(keys.save(ifd), 0u);
    IFD::Entry const* dir = ifd.findEntry(34735);
    ASSERT_NE(dir, nullptr);
    auto const* s = static_cast<unsigned short const*>(dir->data);
    EXPECT_EQ(std::vector<unsigned short>(s, s + dir->count), std::vector<unsigned short>({1, 1, 0, 1, 2057, 34736, 0, 0}));
    IFD::Entry const* doubles = ifd.findEntry(34736);
    ASSERT_NE(doubles, nullptr);
    // Loading resolves a location of 34736 through this entry, so it has to be present even with a
    // count of 0.
    EXPECT_EQ(doubles->count, 0u);

    GeoTIFFDirectory back;
    EXPECT_EQ(back.load(ifd), 0u);
    ASSERT_EQ(back.getNumKeys(), 1u);
    EXPECT_EQ(back.findGeoKey(2057)->count, 0u);
}

// Hostile key directories: malformed ones give 1 with the keys before the fault kept, and no key
// handle is made over them.
TEST(GeoTIFFDirectory, RejectsMalformedKeyDirectories)
{
    struct Case {
        char const* what;
        // The TIFF type of the directory entry: 3 is SHORT, the type a key directory must have,
        // and 4 is LONG.
        unsigned short dirType;
        std::vector<unsigned short> dir;
        std::vector<double> doubles;
        std::string ascii; // with its terminator when not empty
        unsigned int keysKept;
    };
    // The double key past its entry asks for two values from index 1 while the entry has indexes 0
    // and 1; key 1024 before it was complete and stays. In the overlapping case the first key
    // takes both doubles and is kept, and the second is refused.
    Case const cases[] = {
        {"directory of LONG", 4, {1, 1, 0, 0}, {}, "", 0},
        {"directory of 3 values", 3, {1, 1, 0}, {}, "", 0},
        {"double key past its entry", 3, {1, 1, 0, 2, 1024, 0, 1, 1, 2057, 34736, 2, 1}, {1.0, 2.0}, "", 1},
        {"double key without an entry", 3, {1, 1, 0, 1, 2057, 34736, 1, 0}, {}, "", 0},
        {"ascii key past its entry", 3, {1, 1, 0, 1, 1026, 34737, 9, 0}, {}, std::string("abc|\0", 5), 0},
        {"ascii key of count 0", 3, {1, 1, 0, 1, 1026, 34737, 0, 0}, {}, std::string("abc|\0", 5), 0},
        {"unknown location", 3, {1, 1, 0, 1, 1026, 4, 1, 0}, {}, "", 0},
        {"keys overlapping the same doubles", 3, {1, 1, 0, 2, 2057, 34736, 2, 0, 2058, 34736, 2, 0}, {1.0, 2.0},
         "", 1},
    };
    for (Case const& c : cases) {
        IFD ifd;
        // The count is in units of the declared type, so it is scaled to cover the same bytes:
        // four shorts declared as LONG make 4 * 2 / 4 = 2 values, and the entry does not reach
        // past the vector.
        ifd.addEntry(new IFD::Entry(34735, c.dirType, static_cast<unsigned int>(c.dir.size() * 2 / IFD::typeBytes(c.dirType)),
                                    c.dir.data()));
        if (!c.doubles.empty())
            addDoubles(ifd, 34736, c.doubles);
        if (!c.ascii.empty())
            ifd.addEntry(new IFD::Entry(34737, 2, static_cast<unsigned int>(c.ascii.size()), c.ascii.data()));
        GeoTIFFDirectory keys;
        EXPECT_EQ(keys.load(ifd), 1u) << c.what;
        EXPECT_EQ(keys.getNumKeys(), c.keysKept) << c.what;
        EXPECT_EQ(LTIGeoTIFFMetadata::myGTIFNew(ifd), nullptr) << c.what;
        LTIMetadataDatabase database;
        EXPECT_EQ(LTIGeoTIFFMetadata::loadMetadata(ifd, database), 1u) << c.what;
    }
}

// A TIFF header and entry count, then entries of (tag, type, count, value field), little-endian.
Bytes tiff(std::vector<std::vector<std::uint32_t>> const& entries, char order0 = 'I', char order1 = 'I',
           unsigned int magic = 42)
{
    // The directory follows the eight header bytes directly, so its offset is 8. The order marks
    // and the magic can be replaced, but the numbers stay little-endian.
    Bytes b = {static_cast<unsigned char>(order0), static_cast<unsigned char>(order1),
               static_cast<unsigned char>(magic), static_cast<unsigned char>(magic >> 8), 8, 0, 0, 0};
    auto put = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (auto const& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
        // The last field holds the value itself when it fits in four bytes, otherwise an offset
        // into the file. Nothing follows the last entry.
        put(e[3], 4);
    }
    return b;
}

TEST(IFD, RejectsHostileFiles)
{
    struct Case {
        char const* what;
        Bytes bytes;
        unsigned int status;
        unsigned int entriesKept;
    };
    // Two entries make a file of 34 bytes, and five doubles from offset 8 would need 48. A count
    // of 0x40000000 doubles is 2^33 bytes, which would wrap to 0 in 32 bits. Four entries make 58
    // bytes: each one's 16 bytes lie inside the file, but together they reach 64, so the fourth is
    // refused.
    Case const cases[] = {
        {"I then M", tiff({}, 'I', 'M'), 1, 0},
        {"magic 43", tiff({}, 'I', 'I', 43), 1, 0},
        {"truncated header", Bytes({'I', 'I', 42}), 51301, 0},
        {"entry count past the end", Bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0}), 51301, 0},
        {"values past the end", tiff({{256, 3, 1, 1}, {33550, 12, 5, 8}}), 51301, 1},
        {"size past 32 bits", tiff({{256, 3, 1, 1}, {33550, 12, 0x40000000, 8}}), 51301, 1},
        {"entries sharing bytes beyond the stream's size",
         tiff({{33550, 12, 2, 8}, {33922, 12, 2, 8}, {34264, 12, 2, 8}, {34736, 12, 2, 8}}), 51301, 3},
    };
    for (Case const& c : cases) {
        MemStream s(c.bytes);
        IFD ifd;
        EXPECT_EQ(ifd.readFirstIFD(s.stream), c.status) << c.what;
        EXPECT_EQ(ifd.getNumEntries(), c.entriesKept) << c.what;
    }

    // Two entries of one tag leave the later; values of up to 4 bytes sit in the entry itself.
    MemStream s(tiff({{256, 3, 2, 0x00070005}, {256, 3, 1, 9}, {257, 4, 1, 0xDEADBEEF}}));
    IFD ifd;
    ASSERT_EQ(ifd.readFirstIFD(s.stream), 0u);
    ASSERT_EQ(ifd.getNumEntries(), 2u);
    EXPECT_EQ(ifd.getEntry(0)->count, 1u);
    // The first entry of tag 256 held 5 and 7, packed as 0x00070005. The later one replaces it
    // with the single value 9.
    EXPECT_EQ(*static_cast<unsigned short*>(ifd.getEntry(0)->data), 9);
    EXPECT_EQ(*static_cast<std::uint32_t*>(ifd.findEntry(257)->data), 0xDEADBEEFu);
}

// A stream whose positions lie past 4 GiB and which takes every write.
class FarStream : public LTIOStreamInf {
public:
    bool isEOF() override { return false; }
    bool isOpen() override { return true; }
    LT_STATUS open() override { return 0; }
    LT_STATUS close() override { return 0; }
    unsigned int read(unsigned char*, unsigned int) override { return 0; }
    // Claims to have taken every byte and only moves the position, so a writer can fail solely
    // because of where the stream stands.
    unsigned int write(unsigned char const*, unsigned int count) override
    {
        mPosition += count;
        return count;
    }
    // The offset is taken as an absolute position whatever direction is asked for.
    LT_STATUS seek(long long offset, LTIOSeekDir) override
    {
        mPosition = offset;
        return 0;
    }
    long long tell() override { return mPosition; }
    LTIOStreamInf* duplicate() override { return nullptr; }
    LT_STATUS getLastError() override { return 0; }
    char const* getID() override { return "far"; }

private:
    // This is 2^32, the first position that a 32-bit TIFF offset cannot express.
    long long mPosition = 0x100000000ll;
};

TEST(IFD, OffsetsPastThirtyTwoBitsAreNotWritten)
{
    IFD ifd;
    addDoubles(ifd, 33550, {1, 2, 3});
    FarStream far;
    // The three doubles do not fit in the entry's four bytes and need an offset, which here would
    // lose its upper bits. The writer gives 51302 instead.
    EXPECT_EQ(ifd.writeFirstIFD(far, false), 51302u);
    LTIMetadataDatabase database;
    LTIMetadataAcc(database).set_xy_origin(1, 2);
    FarStream far2;
    EXPECT_EQ(LTIGeoTIFFMetadata::writeMSIBox(database, far2), 51302u);
}

// Our conversions between keys and WKT stay inside the library: the process still reaches GDAL's.
TEST(LTIGeoTIFFMetadata, KeyConversionsDoNotReplaceGDALs)
{
    Dl_info ours{}, found{};
    // dladdr names the file that an address was loaded from; the address of one of the library's
    // own functions therefore identifies the library.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&LTIGeoTIFFMetadata::writeMSIBox), &ours), 0);
    for (char const* name : {"GTIFGetOGISDefn", "GTIFSetFromOGISDefn"}) {
        // RTLD_DEFAULT searches in the order the process itself uses for global symbols. If the
        // library exported functions of these names, GDAL's own calls could be bound to them.
        void* symbol = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(symbol, nullptr) << name;
        ASSERT_NE(dladdr(symbol, &found), 0) << name;
        EXPECT_NE(std::string(found.dli_fname), std::string(ours.dli_fname)) << name;
        EXPECT_NE(std::string(found.dli_fname).find("gdal"), std::string::npos) << name << " " << found.dli_fname;
    }
}

} // namespace

} // namespace TiffDirectory_test
