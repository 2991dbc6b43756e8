// The image-stage read protocol: strips into views of the caller's buffer, progress and
// interruption, the request checks, failures at every step, background fills and overrides.

#include "MrSidTestSupport.h"
#include "SyntheticImageReader.h"

#include "mrsid/lti_delegates.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/lti_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ImageStage_test {

using namespace DororoDire;
using VellTest::DecodeCall;
using VellTest::SyntheticImageDesc;
using VellTest::SyntheticImageReader;

namespace {

// The default strip height of 16 is what the worked numbers in later tests rest on: a 40-row scene
// is cut into strips of 16, 16 and 8 rows, and a 100-row one would give six full strips and one of
// 4.
SyntheticImageDesc grayDesc(unsigned int width, unsigned int height, unsigned int stripHeight = 16)
{
    SyntheticImageDesc desc = MrSidTest::grayImage(width, height);
    desc.stripHeight = stripHeight;
    return desc;
}

// Takes the description by value, so a test can pass a temporary from grayDesc or move in one it
// has edited first.
std::unique_ptr<SyntheticImageReader> makeReader(SyntheticImageDesc desc)
{
    return MrSidTest::syntheticReader(std::move(desc));
}

// Records each fraction in order and can refuse one chosen report. stopAt is the zero-based index
// of that report; the default of -1 matches none, so the delegate then just records.
class Progress : public LTIProgressDelegate {
public:
    LT_STATUS reportProgress(float fraction) override
    {
        seen.push_back(fraction);
        // The fraction is stored first, so size() - 1 is the index of the current report. The cast
        // to int keeps the comparison signed, which the -1 default relies on.
        return static_cast<int>(seen.size()) - 1 == stopAt ? stopWith : 0;
    }
    std::vector<float> seen;
    int stopAt = -1;
    LT_STATUS stopWith = 0;
};

// Counts the checks and returns stopWith at the one whose zero-based index is stopAt. Checks
// before and after that one return 0, so a readEnd that follows a stopped strip can still succeed.
class Interrupt : public LTIInterruptDelegate {
public:
    // The post-increment compares this check's own index, then counts it whether or not it stops
    // the read.
    LT_STATUS checkInterrupt() override { return calls++ == stopAt ? stopWith : 0; }
    int calls = 0;
    int stopAt = -1;
    LT_STATUS stopWith = 0;
};

// One value of each strip the reader decoded.
std::vector<unsigned int> stripsOf(SyntheticImageReader const& reader, unsigned int DecodeCall::*field)
{
    std::vector<unsigned int> values;
    for (DecodeCall const& call : reader.calls) {
        // Begin and End calls are recorded in the same list. Skipping them makes an index in the
        // result equal to the strip's index in decoding order.
        if (call.kind == DecodeCall::Strip)
            values.push_back(call.*field);
    }
    return values;
}

// Rows and row offsets in the whole buffer.
std::vector<unsigned int> stripRows(SyntheticImageReader const& reader)
{
    return stripsOf(reader, &DecodeCall::rows);
}

// Offsets count from the top of the whole buffer, not of its window: with a window starting at row
// 7, the first two strips of 16 rows sit at 7 and 23.
std::vector<unsigned int> stripOffsets(SyntheticImageReader const& reader)
{
    return stripsOf(reader, &DecodeCall::rowOffset);
}

// Every pixel of the buffer's window against the reader's formula at the scene's place.
void expectPixels(SyntheticImageReader const& reader, LTISceneBuffer const& buffer, LTIScene const& scene)
{
    // Mismatches are counted over the whole scene but reported singly for the first four, so a
    // badly wrong image gives a short log and still fails at the end.
    int mismatches = 0;
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
        for (int r = 0; r < scene.getNumRows(); ++r) {
            for (int c = 0; c < scene.getNumCols(); ++c) {
                // Samples are read as single bytes, so this helper suits buffers of 8-bit samples
                // and no wider type.
                auto const* at = static_cast<unsigned char const*>(
                    buffer.getWindowSample(static_cast<unsigned int>(c), static_cast<unsigned int>(r), b));
                // Scene positions are in magnified pixels. Dividing by the magnification turns
                // them into full-size image positions: column 10 at magnification 0.5 is image
                // column 20.
                double const want = reader.expected((scene.getUpperLeftCol() + c) / scene.getMag(),
                                                    (scene.getUpperLeftRow() + r) / scene.getMag(), b);
                if (*at != want && ++mismatches < 5)
                    ADD_FAILURE() << "band " << b << " (" << c << ", " << r << "): " << int(*at) << " != " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A read reports once at readBegin, once for each strip and once at readEnd. A strip's report is
// the share of rows above it, so three strips of a 40-row scene give 0, 16/40 and 32/40 between
// the opening 0 and the closing 1. That is why 0 appears twice.
TEST(LTIImageStage, StripsOfTheReadersHeightWithProgress)
{
    struct Case {
        unsigned int height, stripHeight;
        std::vector<unsigned int> rows, offsets;
        std::vector<float> progress;
    };
    // The heights cover a remainder strip, a strip taller than the scene, an exact fit that must
    // not add an empty strip, a remainder of one row, and strips of a single row.
    Case const cases[] = {
        {40, 16, {16, 16, 8}, {0, 16, 32}, {0.0f, 0.0f, 0.4f, 0.8f, 1.0f}},
        {40, 64, {40}, {0}, {0.0f, 0.0f, 1.0f}},
        {40, 40, {40}, {0}, {0.0f, 0.0f, 1.0f}},
        {33, 16, {16, 16, 1}, {0, 16, 32}, {0.0f, 0.0f, 16.0f / 33, 32.0f / 33, 1.0f}},
        {3, 1, {1, 1, 1}, {0, 1, 2}, {0.0f, 0.0f, 1.0f / 3, 2.0f / 3, 1.0f}},
    };
    for (Case const& c : cases) {
        auto const reader = makeReader(grayDesc(50, c.height, c.stripHeight));
        Progress progress;
        reader->setProgressDelegate(&progress);
        EXPECT_EQ(reader->getProgressDelegate(), &progress);
        LTIScene const scene(0, 0, 50, c.height, 1);
        LTISceneBuffer buffer(reader->getPixelProps(), 50, c.height, nullptr);
        ASSERT_EQ(reader->read(scene, buffer), 0u) << c.height << " / " << c.stripHeight;
        EXPECT_EQ(stripRows(*reader), c.rows);
        EXPECT_EQ(stripOffsets(*reader), c.offsets);
        // The fractions are compared exactly, so the expected ones are float values too: 16.0f /
        // 33 must be the same float that the stage reports.
        EXPECT_EQ(progress.seen, c.progress);
        EXPECT_EQ(reader->begun, 1);
        EXPECT_EQ(reader->ended, 1);
        EXPECT_TRUE(reader->violations.empty()) << reader->violations.front();
        expectPixels(*reader, buffer, scene);
        // Idle again.
        EXPECT_EQ(reader->getFullScene(), nullptr);
        // Once a read has ended well, the strip queries go back to their idle answers: no strips,
        // and a default scene for an index that was valid during the read.
        EXPECT_EQ(reader->getNumStrips(), 0u);
        EXPECT_TRUE(reader->getStripScene(0) == LTIScene());
    }
}

TEST(LTIImageStage, StripHeightTakenAtEachRead)
{
    auto const reader = makeReader(grayDesc(20, 100));
    LTIScene const scene(0, 0, 20, 100, 1);
    LTISceneBuffer buffer(reader->getPixelProps(), 20, 100, nullptr);
    EXPECT_EQ(reader->getStripHeight(), 16u);
    // The new height replaces the described 16 from the next read on, so 100 rows become strips of
    // 64 and 36.
    EXPECT_EQ(reader->setStripHeight(64), 0u);
    ASSERT_EQ(reader->read(scene, buffer), 0u);
    EXPECT_EQ(stripRows(*reader), (std::vector<unsigned int>{64, 36}));

    // A height of 0 cannot cut a scene: 1, before anything is decoded.
    reader->calls.clear();
    // The setter itself accepts 0. The refusal comes from the read, and calling readBegin directly
    // gives the same status.
    EXPECT_EQ(reader->setStripHeight(0), 0u);
    EXPECT_EQ(reader->read(scene, buffer), 1u);
    EXPECT_TRUE(reader->calls.empty());
    EXPECT_EQ(reader->readBegin(scene), 1u);
}

TEST(LTIImageStage, ReadsIntoAWindowOfALargerBufferAndLeavesTheRest)
{
    SyntheticImageDesc desc = grayDesc(100, 80);
    desc.colorSpace = LTIColorSpace::RGB;
    // The lowest magnification has to be let down to 0.25, or the third case would be refused
    // instead of read.
    desc.minMag = 0.25;
    auto const reader = makeReader(std::move(desc));
    struct Case {
        LTIScene scene;
    };
    // A part of the image, and half the image at magnification 0.5 (pixel c shows column 2c).
    Case const cases[] = {{{10, 5, 30, 40, 1}}, {{0, 0, 50, 40, 0.5}}, {{7, 3, 13, 17, 0.25}}};
    for (Case const& c : cases) {
        reader->calls.clear();
        // The buffer is 70 by 60 with a 50 by 45 window at column 5, row 7. It is made anew for
        // each case, so a sample left at 0 was not written during this read.
        LTISceneBuffer buffer(reader->getPixelProps(), 70, 60, 5, 7, 50, 45, nullptr);
        ASSERT_EQ(reader->read(c.scene, buffer), 0u);
        EXPECT_TRUE(reader->violations.empty()) << reader->violations.front();
        std::vector<unsigned int> offsets;
        // Strips are 16 rows high here, so 40 rows start at 7, 23 and 39 in the buffer, and 17
        // rows at 7 and 23.
        for (int top = 0; top < c.scene.getNumRows(); top += 16)
            offsets.push_back(7 + static_cast<unsigned int>(top));
        EXPECT_EQ(stripOffsets(*reader), offsets);
        expectPixels(*reader, buffer, c.scene);
        // Nothing outside the scene's part of the window was written.
        for (unsigned short b = 0; b < 3; ++b) {
            for (unsigned int y = 0; y < 60; ++y) {
                for (unsigned int x = 0; x < 70; ++x) {
                    // The limits come from the scene's size, not the window's. For a 40-row scene
                    // the window's last five rows therefore count as outside and must stay 0.
                    bool const inside = x >= 5 && y >= 7 && x < 5u + c.scene.getNumCols() &&
                                        y < 7u + c.scene.getNumRows();
                    if (!inside) {
                        ASSERT_EQ(*static_cast<unsigned char*>(buffer.getTotalSample(x, y, b)), 0) << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST(LTIImageStage, RequestsRefusedBeforeAnythingIsDecoded)
{
    SyntheticImageDesc desc = grayDesc(64, 40);
    // Allowing 0.5 lets the half-size case pass the magnification check and reach the bounds
    // check, while 0.25 is still refused.
    desc.minMag = 0.5;
    auto const reader = makeReader(std::move(desc));
    LTIPixel const gray(LTIColorSpace::Gray, 1, LTIDataType::Uint8);
    struct Case {
        char const* what;
        LTIScene scene;
        LTIPixel buffer;
        unsigned int cols, rows;
        LT_STATUS status;
    };
    // Each status belongs to one kind of refusal: 50027 a buffer too small, 50016, 50017 and 50018
    // a different data type, colour space or band count, 50015 the magnification, 50013 a scene
    // with no part in the image, 50014 one partly outside. At half size the image is 32 by 20, so
    // a scene starting at row 20 is wholly outside. The not-a-number cases matter because every
    // ordered comparison with NaN is false, so a check that only asks "too low or too high" would
    // let them through.
    Case const cases[] = {
        {"a column narrower", {0, 0, 64, 40, 1}, gray, 63, 40, 50027u},
        {"a row shorter", {0, 0, 64, 40, 1}, gray, 64, 39, 50027u},
        {"another data type", {0, 0, 64, 40, 1}, LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint16), 64, 40, 50016u},
        {"another colour space", {0, 0, 64, 40, 1}, LTIPixel(LTIColorSpace::Multiband, 1, LTIDataType::Uint8), 64,
         40, 50017u},
        {"another band count", {0, 0, 64, 40, 1}, LTIPixel(LTIColorSpace::Gray, 2, LTIDataType::Uint8), 64, 40,
         50018u},
        {"magnification above the maximum", {0, 0, 8, 8, 2}, gray, 64, 40, 50015u},
        {"magnification below the minimum", {0, 0, 8, 8, 0.25}, gray, 64, 40, 50015u},
        {"magnification not a number", {0, 0, 8, 8, std::nan("")}, gray, 64, 40, 50015u},
        {"entirely right of the image", {64, 0, 10, 10, 1}, gray, 64, 40, 50013u},
        {"entirely below at half size", {0, 20, 10, 10, 0.5}, gray, 64, 40, 50013u},
        {"over the right edge by a pixel", {1, 0, 64, 40, 1}, gray, 64, 40, 50014u},
        {"over the bottom by a pixel", {0, -1, 64, 40, 1}, gray, 64, 40, 50014u},
        {"corners not numbers", {std::nan(""), 0, 10, 10, 1}, gray, 64, 40, 50013u},
    };
    for (Case const& c : cases) {
        reader->calls.clear();
        LTISceneBuffer buffer(c.buffer, c.cols, c.rows, nullptr);
        EXPECT_EQ(reader->read(c.scene, buffer), c.status) << c.what;
        // An empty call list means that not even decodeBegin was reached.
        EXPECT_TRUE(reader->calls.empty()) << c.what;
    }

    // Reaching out by a fraction that rounds away is accepted, and reads whole pixels.
    LTISceneBuffer buffer(gray, 64, 40, nullptr);
    // The right edge at 64.3 and the bottom at 40.2 round to 64 and 40, so the scene is the same
    // as one starting at 0, 0.
    EXPECT_EQ(reader->read(LTIScene(0.3, 0.2, 64, 40, 1), buffer), 0u);
    expectPixels(*reader, buffer, LTIScene(0, 0, 64, 40, 1));

    // A scene that rounds to no rows decodes no strip but begins and ends.
    reader->calls.clear();
    EXPECT_EQ(reader->read(LTIScene(0, 0, 64, 0.3, 1), buffer), 0u);
    ASSERT_EQ(reader->calls.size(), 2u);
    EXPECT_EQ(reader->calls[0].kind, DecodeCall::Begin);
    EXPECT_EQ(reader->calls[1].kind, DecodeCall::End);
    // ... and returns readEnd's status.
    reader->failEnd = 42;
    EXPECT_EQ(reader->read(LTIScene(0, 0, 64, 0.3, 1), buffer), 42u);
}

// The 40 rows make three strips. A failed decodeBegin means there is nothing to end, while a
// failed strip stops the loop but still leads to readEnd.
TEST(LTIImageStage, FailuresAtEveryStep)
{
    struct Case {
        char const* what;
        LT_STATUS failBegin;
        int failStripIndex;
        LT_STATUS failStrip;
        LT_STATUS failEnd;
        LT_STATUS status;
        int strips, ended;
    };
    // The strip count includes the one that failed, so a failure at index 1 gives 2. When both a
    // strip and the end fail, the read returns 88, the earlier failure, although decodeEnd has
    // run.
    Case const cases[] = {
        {"decodeBegin: no readEnd", 77, -1, 0, 0, 77, 0, 0},
        {"first strip", 0, 0, 88, 0, 88, 1, 1},
        {"second strip", 0, 1, 88, 0, 88, 2, 1},
        {"a strip's failure wins over readEnd's", 0, 1, 88, 99, 88, 2, 1},
        {"decodeEnd", 0, -1, 0, 99, 99, 3, 1},
    };
    for (Case const& c : cases) {
        auto const reader = makeReader(grayDesc(16, 40));
        reader->failBegin = c.failBegin;
        reader->failStripIndex = c.failStripIndex;
        reader->failStrip = c.failStrip;
        reader->failEnd = c.failEnd;
        LTISceneBuffer buffer(reader->getPixelProps(), 16, 40, nullptr);
        EXPECT_EQ(reader->read(LTIScene(0, 0, 16, 40, 1), buffer), c.status) << c.what;
        EXPECT_EQ(reader->begun, 1) << c.what;
        EXPECT_EQ(reader->strips, c.strips) << c.what;
        EXPECT_EQ(reader->ended, c.ended) << c.what;

        // Whatever happened, the next read starts afresh.
        reader->failBegin = reader->failStrip = reader->failEnd = 0;
        reader->failStripIndex = -1;
        reader->calls.clear();
        EXPECT_EQ(reader->read(LTIScene(0, 0, 16, 20, 1), buffer), 0u) << c.what;
        EXPECT_EQ(stripRows(*reader), (std::vector<unsigned int>{16, 4})) << c.what;
        EXPECT_EQ(reader->getFullScene(), nullptr);
    }

    // A failing decodeEnd leaves the read's state in place until the next read.
    auto const reader = makeReader(grayDesc(16, 40));
    reader->failEnd = 99;
    LTISceneBuffer buffer(reader->getPixelProps(), 16, 40, nullptr);
    EXPECT_EQ(reader->read(LTIScene(0, 0, 16, 40, 1), buffer), 99u);
    // The full scene and the strips can still be queried here: the third strip starts at row 32
    // and has the 8 rows left over from two strips of 16.
    ASSERT_NE(reader->getFullScene(), nullptr);
    EXPECT_EQ(reader->getNumStrips(), 3u);
    EXPECT_TRUE(reader->getStripScene(2) == LTIScene(0, 32, 16, 8, 1));
}

// With three strips there are five checks and five reports, at indexes 0 to 4: readBegin, the
// strips at 1 to 3, then readEnd. Index 2 therefore means the second strip.
TEST(LTIImageStage, DelegatesEndTheRead)
{
    struct Case {
        char const* what;
        int interruptAt;  // interrupt checks: readBegin, each strip, readEnd
        int progressAt;   // reports: readBegin, each strip, readEnd
        LT_STATUS status;
        int strips, ended;
        bool stateKept;
    };
    // State is kept when the stop comes in readBegin, which no readEnd follows, or in readEnd
    // itself. A stop at a strip still runs readEnd, and since the delegate refuses one call alone,
    // that readEnd completes and clears the state.
    Case const cases[] = {
        {"interrupted at the first strip", 1, -1, 7, 1, 1, false},
        {"interrupted at the last strip", 3, -1, 7, 3, 1, false},
        {"interrupted at readBegin: no readEnd", 0, -1, 7, 0, 0, true},
        {"interrupted at readEnd", 4, -1, 7, 3, 1, true},
        {"progress refused after the second strip", -1, 2, 9, 2, 1, false},
        {"progress refused at the end", -1, 4, 9, 3, 1, true},
    };
    for (Case const& c : cases) {
        auto const reader = makeReader(grayDesc(16, 40));
        Interrupt interrupt;
        interrupt.stopAt = c.interruptAt;
        interrupt.stopWith = 7;
        Progress progress;
        progress.stopAt = c.progressAt;
        progress.stopWith = 9;
        reader->setInterruptDelegate(&interrupt);
        reader->setProgressDelegate(&progress);
        EXPECT_EQ(reader->getInterruptDelegate(), &interrupt);
        LTISceneBuffer buffer(reader->getPixelProps(), 16, 40, nullptr);
        EXPECT_EQ(reader->read(LTIScene(0, 0, 16, 40, 1), buffer), c.status) << c.what;
        EXPECT_EQ(reader->strips, c.strips) << c.what;
        // This counts decodeEnd, which has already run when readEnd is stopped, so those cases
        // expect 1 even though the read fails.
        EXPECT_EQ(reader->ended, c.ended) << c.what;
        EXPECT_EQ(reader->getFullScene() != nullptr, c.stateKept) << c.what;
    }
}

// A stage whose strips do not fit the caller's buffer.
class OverreachingReader : public SyntheticImageReader {
public:
    OverreachingReader(SyntheticImageDesc desc, double lastHeight)
        : SyntheticImageReader(std::move(desc)), mLastHeight(lastHeight)
    {
    }
    LTIScene getStripScene(unsigned int index) const override
    {
        LTIScene const strip = SyntheticImageReader::getStripScene(index);
        // Adding 1 to the index, instead of taking 1 from the strip count, avoids unsigned
        // wrap-around when there are no strips. Strips before the last pass through unchanged; the
        // last keeps its corner, width and magnification and gets the height under test.
        if (index + 1 < getNumStrips())
            return strip;
        return LTIScene(strip.getX(), strip.getY(), strip.getWidth(), mLastHeight, strip.getMag());
    }

private:
    double mLastHeight;
};

TEST(LTIImageStage, StripsOutsideTheCallersBufferAreRefused)
{
    // The last strip starts at row 32 of a 40-row buffer. A height of 0.2 rounds to no rows, 16
    // would reach row 48, and -3 is negative.
    double const lastHeights[] = {0.2, 16, -3};
    for (double lastHeight : lastHeights) {
        OverreachingReader reader(grayDesc(16, 40), lastHeight);
        // The subclass cannot come from makeReader, so the test constructs and initializes it
        // here.
        ASSERT_EQ(reader.initialize(), 0u);
        LTISceneBuffer buffer(reader.getPixelProps(), 16, 40, nullptr);
        EXPECT_EQ(reader.read(LTIScene(0, 0, 16, 40, 1), buffer), 50012u) << lastHeight;
        // The first two strips are decoded and the third is refused before its decode, yet the
        // read is still ended properly.
        EXPECT_EQ(reader.strips, 2) << lastHeight;
        EXPECT_EQ(reader.ended, 1) << lastHeight;
    }
}

TEST(LTIImageStage, BackgroundFillsTheScenesPartOfEachBand)
{
    struct Case {
        char const* what;
        LTIPixel pixel;
        LTIPixel buffer;
        LT_STATUS status;
    };
    LTIPixel rgb8(LTIColorSpace::RGB, 3, LTIDataType::Uint8);
    unsigned char const rgbValues[] = {10, 20, 30};
    rgb8.setSampleValuesUint8(rgbValues);
    LTIPixel s16(LTIColorSpace::Gray, 1, LTIDataType::Sint16);
    // As 16 bits, -2 is 0xFFFE. Its two bytes differ, so a fill that repeated one byte or swapped
    // them would be noticed.
    s16.setSampleValuesSint16(static_cast<short>(-2));
    LTIPixel f64(LTIColorSpace::Gray, 1, LTIDataType::Float64);
    f64.getSample(0).setValueFloat64(-0.5);
    LTIPixel f32(LTIColorSpace::Multiband, 2, LTIDataType::Float32);
    f32.setSampleValuesFloat32(1.5f);
    // A fill needs a background pixel with the buffer's band count and sample width, but not its
    // signedness: the bits of -2 land in unsigned samples as 65534. The 64-bit integer case
    // matches on both sides, so it is refused for its type alone.
    Case const cases[] = {
        {"8-bit RGB", rgb8, rgb8, 0},
        {"signed 16-bit", s16, s16, 0},
        {"64-bit float", f64, f64, 0},
        {"32-bit float, two bands", f32, f32, 0},
        {"a signed pixel into unsigned samples of its width", s16, LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint16),
         0},
        {"64-bit integers are not filled", LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint64),
         LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint64), 50001u},
        {"fewer bands than the buffer", s16, LTIPixel(LTIColorSpace::Multiband, 2, LTIDataType::Sint16), 50018u},
        {"a wider sample than the buffer's", s16, LTIPixel(LTIColorSpace::Gray, 1, LTIDataType::Uint8), 50016u},
    };
    auto const stage = makeReader(grayDesc(4, 4));
    for (Case const& c : cases) {
        // A scene larger than the window is cut to it; rows step by the whole buffer's width.
        LTISceneBuffer buffer(c.buffer, 9, 8, 2, 3, 5, 4, nullptr);
        EXPECT_EQ(stage->fillBackground(LTIScene(0, 0, 6, 3, 1), buffer, c.pixel), c.status) << c.what;
        for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
            // Comparing raw bytes of the sample's width lets one loop cover integers, floats and
            // signed values stored in unsigned samples.
            unsigned int const width = LTIUtils::getNumBytes(c.buffer.getSample(b).getDataType());
            for (unsigned int y = 0; y < 8; ++y) {
                for (unsigned int x = 0; x < 9; ++x) {
                    // For a refused fill this is false everywhere, so the loop also proves that a
                    // refusal leaves the whole buffer at 0.
                    bool const filled = c.status == 0 && x >= 2 && x < 7 && y >= 3 && y < 6;
                    void const* at = buffer.getTotalSample(x, y, b);
                    if (filled)
                        EXPECT_EQ(std::memcmp(at, c.pixel.getSampleValueAddr(b), width), 0) << c.what << x << y;
                    else
                        EXPECT_EQ(std::memcmp(at, std::vector<unsigned char>(width, 0).data(), width), 0)
                            << c.what << " " << x << ", " << y;
                }
            }
        }
    }

    // With no background pixel set nothing is touched.
    LTISceneBuffer buffer(stage->getPixelProps(), 4, 4, nullptr);
    // Without a pixel argument the stage's own background pixel is used. Having none counts as
    // success, not as an error.
    EXPECT_EQ(stage->fillBackground(LTIScene(0, 0, 4, 4, 1), buffer), 0u);
    EXPECT_EQ(*static_cast<unsigned char*>(buffer.getTotalSample(0, 0, 0)), 0);
    LTIPixel white(stage->getPixelProps());
    white.setSampleValuesUint8(255);
    EXPECT_EQ(stage->overrideBackgroundPixel(&white), 0u);
    // The scene's size decides what is filled, not its position: a 2 by 2 scene at 1, 1 fills
    // columns and rows 0 and 1 of the window. So the sample at 1, 1 is white and the one at 2, 2
    // is still 0.
    EXPECT_EQ(stage->fillBackground(LTIScene(1, 1, 2, 2, 1), buffer), 0u);
    EXPECT_EQ(*static_cast<unsigned char*>(buffer.getTotalSample(1, 1, 0)), 255);
    EXPECT_EQ(*static_cast<unsigned char*>(buffer.getTotalSample(2, 2, 0)), 0);
}

TEST(LTIImageStage, OverridesReplacePropertiesAndTheirMetadata)
{
    auto const stage = makeReader(grayDesc(10, 10));
    // A new stage's position is implicit until one is set. The override both ends that and writes
    // the WKT text into the metadata.
    EXPECT_TRUE(stage->isGeoCoordImplicit());
    EXPECT_EQ(stage->overrideGeoCoord(LTIGeoCoord(1, 2, 3, -3, 0, 0, "WKT")), 0u);
    EXPECT_FALSE(stage->isGeoCoordImplicit());
    char const* wkt = nullptr;
    // The accessor is a temporary that is gone after this statement, so the string it hands back
    // has to outlive it for the comparison below.
    EXPECT_EQ(LTIMetadataAcc(stage->getMetadataRef()).get_string(LTI_METADATA_TAG_IMAGE__WKT, wkt), 0u);
    EXPECT_STREQ(wkt, "WKT");

    LTIPixel noData(stage->getPixelProps());
    noData.setSampleValuesUint8(3);
    EXPECT_EQ(stage->overrideNoDataPixel(&noData), 0u);
    EXPECT_TRUE(stage->getMetadata().has(LTI_METADATA_TAG_IMAGE__TRANSPARENT_DATA_VALUE));
    // Passing null removes the pixel. The same call for the background pixel, which was not set in
    // this test, succeeds as well.
    EXPECT_EQ(stage->overrideNoDataPixel(nullptr), 0u);
    EXPECT_EQ(stage->getNoDataPixel(), nullptr);
    EXPECT_EQ(stage->overrideBackgroundPixel(nullptr), 0u);
    EXPECT_EQ(stage->getBackgroundPixel(), nullptr);

    // Checked first so that the count of 0 below shows a removal and not metadata that was empty
    // from the start.
    EXPECT_NE(stage->getMetadata().getIndexCount(), 0u);
    EXPECT_EQ(stage->removeAllMetadata(), 0u);
    EXPECT_EQ(stage->getMetadata().getIndexCount(), 0u);
}

} // namespace

} // namespace ImageStage_test
