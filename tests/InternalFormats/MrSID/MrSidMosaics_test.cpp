// MrSID files through the codec end to end: a mosaic of two MG3 and two embedded generation-2
// tiles cut by GDAL from one georeferenced picture reads back as the picture, each tile where its
// georeference puts it; damaged files of both generations, locked files and mosaics end in the
// library's answers within bounded work.

#include "MrSidRows.h"
#include "AllocationCount.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "MG3MosaicFixtures.h"
#include "SplitMix64.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using MrSidTestRows::Rows;

using VellTest::writeBytes;

// Every row of a frame's window (inclusive corners), at a scaled size when one is given.
Rows mosaicRows(Vell::ReadImageFileFrameInterface& frame, int lastRow, int lastColumn, Vell::Size scaled = Vell::Size())
{
    std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
    return MrSidTestRows::iterate(*iterator, 0, 0, lastRow, lastColumn, scaled);
}

class MrSidMosaics : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        session->registerFormatCodec(codec);
    }

    // The frame of a file the codec decodes.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frameOf(std::string const& path,
                                                               std::unique_ptr<Vell::ReadImageFileInterface>& file)
    {
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        EXPECT_EQ(codec.isDecodableFile(spec, nullptr), Vell::ImageFormatCodec::kDecodable);
        file.reset(codec.openImage(&spec));
        return std::unique_ptr<Vell::ReadImageFileFrameInterface>(file ? file->getFrame(0) : nullptr);
    }

    MrSidFormatCodec codec;
};

} // namespace

// The codec's RGB rows (R, G, B, 255) of the quad mosaic: the MG3 tiles' pixels are the picture's
// exactly, the generation-2 tiles' within their decoder's bound of it and equal to the rows of
// their own files; the georeference is the picture's.
TEST_F(MrSidMosaics, QuadMosaicReadsBackAsThePicture)
{
    using namespace MosaicTest;
    Mosaic const m = makeMosaic(dir, 100, 76, quadPlans());
    std::string const path = dir.file("quad.sid");
    writeBytes(path, m.bytes);
    std::unique_ptr<Vell::ReadImageFileInterface> file;
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame = frameOf(path, file);
    ASSERT_NE(frame, nullptr);
    int height = 0, width = 0;
    frame->dimensions(height, width);
    ASSERT_EQ(width, 100);
    ASSERT_EQ(height, 76);
    Rows const rows = mosaicRows(*frame, 75, 99);
    ASSERT_EQ(rows.size(), 76u);
    ASSERT_EQ(rows[0].size(), 400u);
    for (Tile const& t : m.tiles) {
        SCOPED_TRACE("tile " + std::to_string(t.plan.imageNumber));
        Rows own;
        if (t.plan.mg2) {
            std::string const alone = dir.file("tile" + std::to_string(t.plan.imageNumber) + ".sid");
            writeBytes(alone, Bytes(t.mg2.bytes.begin(), t.mg2.bytes.end()));
            std::unique_ptr<Vell::ReadImageFileInterface> tileFile;
            std::unique_ptr<Vell::ReadImageFileFrameInterface> tileFrame = frameOf(alone, tileFile);
            ASSERT_NE(tileFrame, nullptr);
            own = mosaicRows(*tileFrame, t.plan.height - 1, t.plan.width - 1);
        }
        double worst = 0;
        for (int y = 0; y < t.plan.height; ++y)
            for (int x = 0; x < t.plan.width; ++x) {
                unsigned char const* got = rows[std::size_t(t.plan.y + y)].data() + 4 * (t.plan.x + x);
                for (int b = 0; b < 3; ++b) {
                    int const want = t.source.bands[std::size_t(b)][std::size_t(y) * t.source.width + x];
                    worst = std::max(worst, std::abs(double(got[b]) - want));
                    if (t.plan.mg2) {
                        ASSERT_EQ(got[b], own[std::size_t(y)][std::size_t(4 * x + b)]) << x << ", " << y;
                    }
                }
                ASSERT_EQ(got[3], 255);
            }
        if (t.plan.mg2)
            EXPECT_LE(worst, t.mg2Bound);
        else
            EXPECT_EQ(worst, 0.0);
    }

    // Half size: the decoder's level 1 of every tile, in place.
    Rows const half = mosaicRows(*frame, 75, 99, Vell::Size(50, 38));
    ASSERT_EQ(half.size(), 38u);
    EXPECT_EQ(half[0].size(), 200u);

    std::unique_ptr<Vell::FormatCodecPropertyInterface> correlation(
        frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    EXPECT_NE(correlation, nullptr);
}

namespace {

// How a damaged file ended.
enum Outcome { kNotThisFormat, kNoFrame, kException, kRows, kOutcomes };

// The fixtures of the sweep: both generations, locked ones and a mosaic, each small.
std::vector<std::pair<std::string, Bytes>> sweepFixtures(VellTest::TempDir const& dir)
{
    using namespace MosaicTest;
    std::vector<std::pair<std::string, Bytes>> out;
    MG2Enc::SourceImage const picture = MG2Enc::syntheticImage(40, 30, 3, false, 11);
    MG2Enc::Options o2 = mg2TileOptions(3);
    MG2Enc::Encoded const mg2 = MG2Enc::encode(picture, o2);
    out.emplace_back("MG2", Bytes(mg2.bytes.begin(), mg2.bytes.end()));
    o2.password = "sweep";
    MG2Enc::Encoded const mg2Locked = MG2Enc::encode(picture, o2);
    out.emplace_back("locked MG2", Bytes(mg2Locked.bytes.begin(), mg2Locked.bytes.end()));

    MrSidTest::SourceImage source;
    source.width = 40;
    source.height = 30;
    for (auto const& plane : picture.planes)
        source.bands.emplace_back(plane.begin(), plane.end());
    MrSidTest::EncoderOptions o3;
    o3.levels = 2;
    o3.subblockSize = 16;
    o3.colorTransform = 10;
    out.emplace_back("MG3", MrSidTest::sidFileBytes(MrSidTest::encodeImage(source, o3)));
    o3.lock.kind = 1;
    o3.lock.passwords = {"sweep"};
    out.emplace_back("locked MG3", MrSidTest::sidFileBytes(MrSidTest::encodeImage(source, o3)));

    std::vector<TilePlan> const plans = {{0, 0, 20, 16, false, 1}, {20, 0, 20, 16, true, 2},
                                         {0, 16, 20, 14, true, 3}, {20, 16, 20, 14, false, 4}};
    out.emplace_back("mosaic", makeMosaic(dir, 40, 30, plans).bytes);
    return out;
}

} // namespace

// Byte flips and truncations of every fixture through the codec: each ends in answer 2, a null
// frame, the codec's exception from the frame or the rows, or rows, within bounded allocations
// (counted in sanitizer builds). CI runs a share of the sweep; VELL_MRSID_SWEEP=full runs 10,000
// flips and 1,000 truncations.
TEST_F(MrSidMosaics, DamagedFilesEndInTheLibrarysAnswers)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    char const* const mode = std::getenv("VELL_MRSID_SWEEP");
    bool const full = mode != nullptr && std::string(mode) == "full";
    auto const fixtures = sweepFixtures(dir);
    unsigned const flips = (full ? 10000u : 400u) / unsigned(fixtures.size());
    unsigned const cuts = (full ? 1000u : 50u) / unsigned(fixtures.size());
    VellTest::SplitMix64 rng(2027);
    std::string const path = dir.file("damaged.sid");
    Vell::FileSpecifier const spec = VellTest::pathSpec(path);
    // What a case costs, counted in allocations where a sanitizer counts them: a case of these
    // small files takes a few thousand blocks, and the dearest (a mosaic whose flip claims very
    // many tiles, each given the image's properties) about a million. A file that claims a vast
    // image and has its rows decoded as a whole, not its first ones, costs far more.
    bool const counting = VellTest::countingAllocations();
    unsigned long long const kMostCalls = counting ? 4ull << 20 : ~0ull;
    unsigned long long const kMostBytes = counting ? 256ull << 20 : ~0ull;
    VellTest::Allocations most;
    for (auto const& fixture : fixtures) {
        SCOPED_TRACE(fixture.first);
        Bytes const& bytes = fixture.second;
        int outcomes[kOutcomes] = {};
        for (unsigned n = 0; n < flips + cuts; ++n) {
            Bytes damaged = bytes;
            if (n < flips)
                damaged[rng.next() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng.next() % 255);
            else
                damaged.resize(rng.next() % damaged.size());
            writeBytes(path, damaged);
            VellTest::Allocations const start = VellTest::allocationsSoFar();
            Outcome outcome = kRows;
            if (codec.isDecodableFile(spec, nullptr) == Vell::ImageFormatCodec::kNotThisFormat) {
                outcome = kNotThisFormat;
            } else {
                std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
                ASSERT_NE(file, nullptr);
                // A flip may claim a vast image: its first rows cost what they hold, and are
                // enough.
                std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
                auto failed = VellTest::caught<Vell::FormatCodecException>([&] {
                    frame.reset(file->getFrame(0));
                    if (!frame)
                        return;
                    int height = 0, width = 0;
                    frame->dimensions(height, width);
                    mosaicRows(*frame, std::min(height, 64) - 1, std::min(width, 64) - 1);
                });
                if (failed) {
                    EXPECT_EQ(failed->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
                    outcome = kException;
                } else if (!frame) {
                    outcome = kNoFrame;
                }
            }
            ++outcomes[outcome];
            VellTest::Allocations const now = VellTest::allocationsSoFar();
            most.calls = std::max(most.calls, now.calls - start.calls);
            most.bytes = std::max(most.bytes, now.bytes - start.bytes);
            EXPECT_LE(now.calls - start.calls, kMostCalls) << "case " << n;
            EXPECT_LE(now.bytes - start.bytes, kMostBytes) << "case " << n;
        }
        // Every fixture meets more than one ending.
        int kinds = 0;
        for (int count : outcomes)
            kinds += count > 0;
        EXPECT_GT(kinds, 1);
        if (full)
            std::printf("%s: %d not this format, %d no frame, %d exceptions, %d rows\n", fixture.first.c_str(),
                        outcomes[kNotThisFormat], outcomes[kNoFrame], outcomes[kException], outcomes[kRows]);
    }
    if (full)
        std::printf("most allocated in a case: %llu blocks, %llu bytes\n", most.calls, most.bytes);
}
