// Files of the test encoder read back through the library's container, header, georeference and
// plane index: every subblock's planes decode to the coded coefficients, and the coefficients
// through the inverse models give the source; the python packet lister agrees on the packets.

#include "MG3ColorModel.h"
#include "MG3TestEncoder.h"
#include "MG3TestStreams.h"
#include "PythonScript.h"
#include "SplitMix64.h"
#include "TestSupport.h"

#include "mrsid/MG3SubblockDecode.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_planeReader.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace MG3SidFile_test {

using namespace DororoDire;
using namespace MrSidTest;

namespace {

// Makes repeatable samples: a ramp that wraps around across the type's range, with a little noise.
// Each band has its own slope in x, so colour transforms get bands that differ.
SourceImage smoothSource(unsigned w, unsigned h, unsigned bands, unsigned type, std::uint64_t seed)
{
    std::int32_t const lo = type == kSigned8 ? -128 : type == kSigned16 ? -32768 : 0;
    // The last branch serves signed 16-bit samples, the only one of the four types left at that
    // point.
    std::int32_t const hi = type == kUnsigned8 ? 255 : type == kSigned8 ? 127 : type == kUnsigned16 ? 65535 : 32767;
    // One generator runs through all bands, so the noise differs from band to band while the whole
    // image depends on the seed alone.
    VellTest::SplitMix64 rng(seed);
    SourceImage s;
    s.width = w;
    s.height = h;
    s.dataType = type;
    for (unsigned b = 0; b < bands; ++b) {
        std::vector<std::int32_t> v(std::size_t(w) * h);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // The product is taken before the division so that the slope is not lost to
                // rounding. For 8-bit samples at 37 x 29, x = 10 and y = 5 give 25 in band 0, and
                // 255 * 25 / 66 is 96. Noise from -4 to 4 then makes it 92 to 100.
                std::int64_t const t = lo + (std::int64_t(hi - lo) * ((x * (b + 1) + 3 * y) % (w + h))) / (w + h);
                // Noise near either end of the range would leave it, so the sum is clamped: a ramp
                // value of 0 with noise -4 stays 0.
                v[std::size_t(y) * w + x] =
                    std::int32_t(std::min<std::int64_t>(hi, std::max<std::int64_t>(lo, t + std::int64_t(rng.next() % 9) - 4)));
            }
        s.bands.push_back(std::move(v));
    }
    return s;
}

// What the library reads back: the image source's description and georeference, and every
// subblock decoded into subbands.
struct ReadBack {
    // A copy of its own, because the image source and the container it comes from end with
    // readBack.
    std::unique_ptr<MG3ImageInfo> info;
    bool hasGeo = false;
    // Upper left x and y, lower right x and y, then the x and y resolution. All stay 0 when hasGeo
    // is false.
    double geo[6] = {};
    // Indexed by band first, then by subband.
    std::vector<std::vector<Band>> coefficients;
};

::testing::AssertionResult readBack(std::vector<std::uint8_t> const& bytes, ReadBack& out)
{
    // Each step that fails returns its name and status, so a broken file shows how far it was
    // read. The stream is declared first because the container and the image source use it and
    // have to be destroyed before it.
    auto stream = memoryStream(bytes);
    MG3FileSimpleContainer container(*stream, true);
    if (LT_STATUS s = container.initialize())
        return ::testing::AssertionFailure() << "container " << s;
    MG3FileSimpleImageSource source(container, 0);
    if (LT_STATUS s = source.initialize())
        return ::testing::AssertionFailure() << "image source " << s;
    // The georeference getters are called only when the image has one. Otherwise the zeros in
    // out.geo stay.
    out.hasGeo = source.hasGeoData();
    if (out.hasGeo) {
        double const g[6] = {source.getGeoXUL(), source.getGeoYUL(), source.getGeoXLR(),
                             source.getGeoYLR(), source.getGeoXResolution(), source.getGeoYResolution()};
        std::copy(g, g + 6, out.geo);
    }
    MG3Packet* found = nullptr;
    // Only the packet type and image number 0 are fixed. Subtypes and versions are left open
    // because the files in the test differ in their planeset style and coding.
    if (LT_STATUS s = container.db_getDatabase()->findSinglePacket(
            MG3PacketType(MG3_PACKET_TYPE_PLANESET, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE, 0,
                          MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION),
            found))
        return ::testing::AssertionFailure() << "planeset " << s;
    auto* planeset = dynamic_cast<MG3PlanesetPacket*>(found);
    if (planeset == nullptr)
        return ::testing::AssertionFailure() << "no planeset packet";
    out.info = std::make_unique<MG3ImageInfo>(*source.getImageInfo());
    // Order and style come from the planeset packet, not from the header. They have to be set
    // before the readers and the store are made below, since those work from this info.
    out.info->setPlanesetOrder(planeset->getPlanesetOrder());
    out.info->setPlanesetStyle(planeset->getPlanesetStyle());
    MG3ImageInfo const& info = *out.info;

    // Every call opens a new stream over the whole file and hands it to the reader, so two readers
    // never disturb each other's position.
    auto readerOver = [&]() {
        auto* own = memoryStream(bytes).release();
        return MG3FilePlaneReader::create(info, *planeset, own, true, info.isOptimizable(), info.getKeyIdWidth(),
                                          false);
    };
    MG3FilePlaneStore store(info, MG3_MEMORY_MODEL_FULL);
    {
        // The first reader serves only to fill the store with the plane lengths, and it is gone
        // before the client reads plane data through a second one.
        std::unique_ptr<MG3FilePlaneReader> lengths(readerOver());
        if (!lengths)
            return ::testing::AssertionFailure() << "no plane reader";
        // The client finds planes through the store, so the store has to be filled before the
        // client is made.
        if (LT_STATUS s = store.initialize(*lengths))
            return ::testing::AssertionFailure() << "plane lengths " << s;
    }
    MG3FilePlaneStoreClient client(store, readerOver(), nullptr);
    if (LT_STATUS s = client.openStream())
        return ::testing::AssertionFailure() << "client stream " << s;
    // All subbands get their full size before any decoding, because the decoder writes through
    // pointers into them.
    out.coefficients.assign(info.getNumBands(), {});
    for (auto& c : out.coefficients)
        for (unsigned u = 0; u < info.getNumSubbands(); ++u)
            c.emplace_back(info.getSubbandWidth(u), info.getSubbandHeight(u));
    for (unsigned u = 0; u < info.getNumSubbands(); ++u)
        for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
            // Room for 32 planes in each band, so a three-band image has 96 entries for one
            // subblock.
            std::vector<MG3PlaneData> planes(std::size_t(info.getNumBands()) * 32);
            LT_STATUS const s = client.getSubblockData(static_cast<unsigned char>(u), b, planes.data(), false);
            if (s != LT_STS_Success) {
                // The planes are cleared on this path as well as after decoding, so whatever was
                // fetched before the failure is released too.
                clearPlanes(planes.data(), planes.size());
                return ::testing::AssertionFailure() << "subblock " << u << "." << b << ": " << s;
            }
            // The rectangle gives the subblock's place inside its subband, so the decoder starts
            // at that corner in each band.
            MG3ImageInfo::Rect r;
            info.getSubblockSupport(static_cast<unsigned char>(u), b, r);
            std::vector<int*> rows;
            for (auto& c : out.coefficients)
                rows.push_back(&c[u].at(unsigned(r.x0), unsigned(r.y0)));
            SubblockDecode decode(SubblockImageInfo(info, static_cast<unsigned char>(u), b));
            // The row step is the width of the subband, not of the subblock. In the 40 x 24 case
            // the coarsest subbands are 10 wide and subblocks are 8, so the second subblock starts
            // at x0 = 8 and its next row lies 10 values further on.
            decode.decode(planes.data(), rows.data(), int(info.getSubbandWidth(u)));
            clearPlanes(planes.data(), planes.size());
        }
    client.closeStream();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(MG3SidFile, EncodedFilesReadBackThroughTheLibrary)
{
    // Sample types, colour transforms, plane codings, every planeset style, code form and order,
    // optimization values and key ids (a locked image's planes are read without unlocking).
    struct Case {
        unsigned w, h, bands, type, levels, s, transform;
        PlaneMode mode;
        // The last plane that is coded: 31 keeps all of them and makes the image lossless, a
        // smaller number cuts the lowest ones.
        unsigned lastPlane, style, order;
        bool longCodes, optimizable;
        unsigned keyIdWidth;
        double llShare;
        bool geo;
    };
    // Most sizes are odd or do not divide by the subblock size, which gives uneven halves and
    // partial subblocks at the edges. One row stops at plane 24 and is the only lossy one, and one
    // has 0 levels, where no wavelet step runs.
    Case const cases[] = {
        {37, 29, 1, kUnsigned8, 3, 8, 1, PlaneMode::MQ, 31, 2, 1, true, false, 0, 0.0, true},
        {37, 29, 1, kSigned16, 2, 16, 1, PlaneMode::Mixed, 31, 0, 1, false, true, 0, 0.3, false},
        {40, 24, 3, kUnsigned8, 2, 8, kColorYIQ, PlaneMode::MQ, 31, 3, 5, true, false, 0, 0.0, true},
        {23, 30, 3, kUnsigned16, 3, 32, kColorYIQ, PlaneMode::Raw, 31, 2, 5, false, false, 2, 0.0, false},
        {19, 17, 4, kUnsigned8, 2, 4, kColorYIQK, PlaneMode::Mixed, 31, 0, 5, true, true, 4, 0.5, false},
        {33, 21, 1, kSigned8, 1, 64, 1, PlaneMode::MQ, 31, 3, 1, false, true, 1, 0.0, true},
        {45, 38, 3, kUnsigned16, 3, 8, kColorYIQ, PlaneMode::Mixed, 24, 2, 1, true, false, 0, 0.0, false},
        {16, 16, 1, kUnsigned8, 0, 8, 1, PlaneMode::MQ, 31, 0, 1, true, false, 0, 0.0, false},
    };
    // Counts the cases from 1, seeds both the samples and the encoder, and names the case in
    // messages.
    std::uint64_t seed = 0;
    for (Case const& c : cases) {
        SourceImage src = smoothSource(c.w, c.h, c.bands, c.type, ++seed);
        src.hasGeoTransform = c.geo;
        // In GDAL's order: x origin, pixel width, rotation, y origin, rotation, pixel height,
        // negative for north up. It is filled in for every case, so the flag alone decides whether
        // the file gets a georeference.
        double const gt[6] = {440720.0, 30.0, 0.0, 3751320.0, 0.0, -30.0};
        std::copy(gt, gt + 6, src.geoTransform);
        EncoderOptions o;
        o.levels = c.levels;
        o.subblockSize = c.s;
        o.colorTransform = c.transform;
        o.planeMode = c.mode;
        o.lastPlane = c.lastPlane;
        o.planesetStyle = c.style;
        o.planesetOrder = c.order;
        o.longLengthCodes = c.longCodes;
        o.optimizable = c.optimizable;
        o.keyIdWidth = c.keyIdWidth;
        o.llShare = c.llShare;
        o.seed = seed;
        EncodedImage const img = encodeImage(src, o);
        ReadBack back;
        // Everything below uses what was read, and back.info would be null after an early failure,
        // so the test has to stop here.
        ASSERT_TRUE(readBack(sidFileBytes(img), back)) << "case " << seed;

        // The header carries the image as made; the planeset packet the layout.
        std::unique_ptr<MG3ImageInfo> const made = makeImageInfo(img);
        // The info made from the encoded image is the reference. It can match only because
        // readBack has already added the planeset's order and style.
        EXPECT_TRUE(*back.info == *made) << "case " << seed;
        ASSERT_EQ(back.hasGeo, c.geo) << "case " << seed;
        if (c.geo) {
            double expect[6];
            ASSERT_TRUE(georefNumbers(img, expect));
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(back.geo[i], expect[i]) << "case " << seed << " number " << i;
        }

        // Planes to coefficients, then through the inverse models to the samples.
        PlaneCoding coding;
        // The model has to cut at the same plane as the encoder did, or its coefficients would not
        // be comparable.
        coding.subblockSize = c.s;
        coding.lastPlane = c.lastPlane;
        // Compared with the model's reconstruction and not with the coded coefficients, since in
        // the case that ends at plane 24 the cut bits cannot come back.
        ASSERT_EQ(back.coefficients, reconstructCoefficients(img.coded, coding)) << "case " << seed;
        // The inverse colour transform works in place, so it gets a copy.
        std::vector<std::vector<Band>> rgb = back.coefficients;
        // The colour transform is undone on the coefficients, before the wavelet step, which then
        // runs on each band alone.
        inverseColorTransform(c.transform, rgb);
        std::vector<Band> const expect = expectedDecode(img, 0);
        for (unsigned b = 0; b < c.bands; ++b) {
            Band image = inverseTransform(rgb[b], c.w, c.h, c.levels, c.levels);
            // Coefficients with cut planes can rebuild to values outside the sample range, so they
            // are clamped before the comparison with the expected image.
            for (auto& v : image.values)
                v = std::min(std::max(v, img.rangeMin), img.rangeMax);
            EXPECT_EQ(image, expect[b]) << "case " << seed << " band " << b;
            // Only with all planes present do the samples have to equal the source. The case cut
            // at plane 24 is held to the expected image alone.
            if (c.lastPlane == 31) {
                EXPECT_EQ(image.values, src.bands[b]) << "case " << seed << " band " << b;
            }
        }
    }
}

TEST(MG3SidFile, PacketListerSeesIdentifierHeaderMetadataAndPlaneset)
{
    VellTest::TempDir dir;
    SourceImage src = smoothSource(20, 14, 3, kUnsigned8, 9);
    src.hasGeoTransform = true;
    double const gt[6] = {1000.0, 2.0, 0.0, 5000.0, 0.0, -2.0};
    std::copy(gt, gt + 6, src.geoTransform);
    EncoderOptions o;
    o.levels = 2;
    o.colorTransform = kColorYIQ;
    o.longLengthCodes = false;
    std::string const path = dir.file("lister.sid");
    writeSidFile(encodeImage(src, o), path);
    // Starts at a failing value, so a script that never ran cannot pass for one that ended with 0.
    int status = -1;
    std::vector<std::string> const lines = runPythonScript("mg3_list.py", path, status);
    EXPECT_EQ(status, 0);
    // One line for the version and one for each of four packets. Indexing below depends on it, so
    // another count ends the test.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "version 3.0.26.116");
    struct Want {
        char const* type;
        char const* sub;
        char const* minor;
    };
    // In the order in which the lister prints them, which is the order in the test's name:
    // identifier, header, metadata, planeset.
    Want const want[4] = {{"type=1", "sub=0", "minor=0"}, {"type=2", "sub=3", "minor=0"},
                          {"type=2", "sub=1", "minor=0"}, {"type=4", "sub=0", "minor=0"}};
    for (int i = 0; i < 4; ++i) {
        std::string const& l = lines[std::size_t(i) + 1];
        EXPECT_NE(l.find(want[i].type), std::string::npos) << l;
        // The spaces on both sides make the match exact, so that sub=1 is not found in a longer
        // number such as sub=10.
        EXPECT_NE(l.find(std::string(" ") + want[i].sub + " "), std::string::npos) << l;
        EXPECT_NE(l.find(want[i].minor), std::string::npos) << l;
    }
    // The packets cover the file exactly.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The file was opened at its end, so the first position is its size.
    long long const size = in.tellg();
    std::string const& last = lines.back();
    // Reads the number right behind a name. The conversion stops at the first character that is
    // not a digit, so the rest of the line does not matter.
    auto field = [&last](char const* name) {
        std::size_t const at = last.find(name);
        return std::stoll(last.substr(at + std::string(name).size()));
    };
    // The last packet's offset plus its header and data lengths is where it ends, and that has to
    // be the end of the file, with no bytes left over or missing.
    EXPECT_EQ(field("offset=") + field("header=") + field("data="), size);
}

} // namespace MG3SidFile_test
