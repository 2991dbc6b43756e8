// Multi-resolution filter: the child magnification and mode chosen per request, reads in all four
// modes against a numpy model (tests/data/mrsid/make_multires_cases.py), the strip-by-strip resampling
// against one resample of the whole child scene, deltas per axis, icon magnification, and the
// reads that cannot be served.

#include "MrSidTestSupport.h"

#include "mrsid/lti_multiResFilter.h"
#include "mrsid/lti_resampler.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <memory>
#include <vector>

namespace MultiResFilter_test {

using namespace DororoDire;
using VellTest::SyntheticImageReader;

namespace {

// Builds an initialized gray child reader. The checks here are EXPECT, since gtest's ASSERT macros
// return from the function and so need one that returns void. The tests hand the raw pointer to a
// filter whose last argument is true and never delete it themselves.
SyntheticImageReader* makeChild(unsigned int w, unsigned int h, double minMag, double maxMag,
                                unsigned int stripHeight = 16, bool selective = false)
{
    auto desc = MrSidTest::grayImage(w, h);
    desc.minMag = minMag;
    desc.maxMag = maxMag;
    desc.stripHeight = stripHeight;
    auto* child = new SyntheticImageReader(std::move(desc));
    EXPECT_EQ(child->initialize(), 0u);
    child->setIsSelective(selective);
    return child;
}

// Wrapped in a unique_ptr because magForIcon only looks at the image: the temporary lives to the
// end of the full expression, then frees the reader.
std::unique_ptr<SyntheticImageReader> makeChildOwned(unsigned int w, unsigned int h)
{
    return std::unique_ptr<SyntheticImageReader>(makeChild(w, h, 1, 1));
}

// The nearest power of two is measured by plain distance, not by ratio: 0.74 is 0.24 from 0.5 and
// 0.26 from 1, so it takes 0.5, although by ratio 1 would be nearer. The result is then held
// inside the child's range, so a request of 4 reads at 1 and one of 1/64 reads at 1/16.
TEST(MultiResFilter, ChoosesTheNearestPowerOfTwoAndTheMode)
{
    typedef LTIMultiResFilter F;
    struct Case {
        double minMag, maxMag;
        // Row-by-row mode needs both a selective child and an area factor above 16: at 0.2 the
        // factor is 5 * 5 = 25, and the same request on a child that is not selective resamples.
        bool selective;
        double request;
        double childMag;
        F::Mode mode;
    } const cases[] = {
        {1.0 / 16, 1, false, 4, 1, F::MODE_RESAMPLE},
        {1.0 / 16, 1, false, 1, 1, F::MODE_DIRECT},
        {1.0 / 16, 1, false, 0.5, 0.5, F::MODE_DIRECT},
        {1.0 / 16, 1, false, 0.6, 0.5, F::MODE_RESAMPLE},
        {1.0 / 16, 1, false, 0.8, 1, F::MODE_RESAMPLE},
        {1.0 / 16, 1, false, 0.74, 0.5, F::MODE_RESAMPLE},
        {1.0 / 16, 1, false, 1.0 / 64, 1.0 / 16, F::MODE_RESAMPLE},
        {1, 1, true, 0.2, 1, F::MODE_ROW_BY_ROW},
        {1, 1, false, 0.2, 1, F::MODE_RESAMPLE},
        {1, 1, true, 0.25, 1, F::MODE_RESAMPLE}, // area factor 16 is not above 16
    };
    for (auto const& c : cases) {
        F filter(makeChild(512, 256, c.minMag, c.maxMag, 16, c.selective), true);
        ASSERT_EQ(filter.initialize(), 0u);
        F::Mode mode;
        double xs = 0, ys = 0;
        LTIScene childScene;
        unsigned int w = 0, h = 0;
        // Asks for the whole image at the requested magnification, so the scene passed on is never
        // out of bounds.
        ASSERT_EQ(filter.getDimsAtMag(c.request, w, h), 0u);
        ASSERT_TRUE(filter.getChildScene(LTIScene(0, 0, w, h, c.request), mode, xs, ys, childScene)) << c.request;
        EXPECT_EQ(childScene.getMag(), c.childMag) << c.request;
        EXPECT_EQ(mode, c.mode) << c.request;
        // The scale is child pixels per output pixel: 1 / 4 = 0.25 for the request of 4, and 1 /
        // 0.2 = 5 for the request of 0.2. The magnifications above are powers of two and compare
        // exactly; this quotient may be off by rounding.
        EXPECT_DOUBLE_EQ(xs, c.childMag / c.request);
    }
}

// The mode examples against the numpy model of tests/data/mrsid/make_multires_cases.py.
TEST(MultiResFilter, ModeExamplesMatchTheNumpyModel)
{
    struct Case {
        // Also the key into the digest file, so renaming a case here means renaming it there.
        char const* name;
        double minMag, maxMag;
        bool selective;
        // A strip height of 200 exceeds the 120 image rows, so one strip holds the whole child; a
        // height of 2 makes the resampler gather its rows from several strips.
        unsigned int stripHeight;
        LTIScene scene;
    } const cases[] = {
        {"upsampled-by-4", 1.0 / 16, 1, false, 16, LTIScene(40, 20, 300, 150, 4)},
        {"direct-at-half", 1.0 / 16, 1, false, 16, LTIScene(10, 5, 80, 50, 0.5)},
        {"below-the-minimum", 1.0 / 16, 1, false, 4, LTIScene(0, 0, 3, 1, 1.0 / 64)},
        {"row-by-row", 1, 1, true, 16, LTIScene(2, 3, 20, 12, 0.125)},
        {"single-child-strip", 1, 1, false, 200, LTIScene(0, 0, 100, 60, 0.5)},
        {"decimated-at-a-quarter", 1, 1, false, 16, LTIScene(0, 0, 50, 30, 0.25)},
        {"upsampled-short-strips", 1, 1, false, 2, LTIScene(7, 9, 64, 64, 2)},
    };
    std::ifstream in(VellTest::dataFile("mrsid/multires_cases.txt"));
    ASSERT_TRUE(in.good());
    std::map<std::string, std::string> digests;
    std::string word, name, rows, cols, digest;
    // Each record is five words, of which only the name and the digest are kept. A repeated name
    // keeps its last digest.
    while (in >> word >> name >> rows >> cols >> digest)
        digests[name] = digest;
    for (auto const& c : cases) {
        auto* child = makeChild(200, 120, c.minMag, c.maxMag, c.stripHeight, c.selective);
        LTIMultiResFilter filter(child, 1.0, 1.0 / 256, 512, true);
        ASSERT_EQ(filter.initialize(), 0u);
        auto const got = MrSidTest::readGray8(filter, c.scene, 0xEE);
        MrSidTest::Fnv1a64 h;
        h.add(got.data(), got.size());
        // Checked first because operator[] would insert an empty string for an absent name, and
        // stoull throws on that.
        ASSERT_EQ(digests.count(c.name), 1u) << c.name;
        EXPECT_EQ(h.value(), std::stoull(digests[c.name], nullptr, 16)) << c.name;
        EXPECT_TRUE(child->violations.empty()) << c.name;
        // Checked while the filter is still alive. Each read begun on the child must have been
        // ended, whichever mode served it.
        EXPECT_EQ(child->begun, child->ended) << c.name;
    }
}

// The strip-by-strip loop gives what one resample of the whole padded child scene gives.
TEST(MultiResFilter, StripwiseResamplingEqualsOneResample)
{
    // Strip heights 3 and 4 stand just under and at the four rows bicubic needs, so its windows
    // cross strip borders often; 16 leaves most windows inside one strip.
    for (auto method : {LTIResampleMethod::Bilinear, LTIResampleMethod::Bicubic}) {
        for (unsigned int sh : {3u, 4u, 5u, 16u}) {
            auto* child = makeChild(40, 37, 1, 1, sh);
            LTIMultiResFilter filter(child, true);
            ASSERT_EQ(filter.initialize(), 0u);
            ASSERT_EQ(filter.setResampleMethod(method), 0u);
            // At magnification 2 this covers child pixels (3, 5) to (33, 30), which is the 30 by
            // 25 childScene below. Changing one means changing the other.
            LTIScene const scene(6, 10, 60, 50, 2);
            auto const got = MrSidTest::readGray8(filter, scene, 0xEE);

            std::unique_ptr<LTIResampler> r(LTIResampler::create(LTIDataType::Uint8, method));
            LTIScene const childScene(3, 5, 30, 25, 1);
            LTIScene padded;
            // Padding adds the neighbours the kernel reads beyond the scene's edges. Without it
            // the reference would treat the borders differently from the filter.
            ASSERT_EQ(r->addPadding(*child, childScene, padded), 0u);
            LTISceneBuffer whole(child->getPixelProps(), padded.getNumCols(), padded.getNumRows(), nullptr);
            ASSERT_EQ(child->read(padded, whole), 0u);
            LTISceneBuffer expected(child->getPixelProps(), 60, 50, nullptr);
            // Rectangles name their last pixel, hence 59, 49 and the - 1. The two offsets say
            // where the unpadded scene starts inside the padded buffer, and 0.5 is the step in
            // child pixels from one output pixel to the next.
            ASSERT_EQ(r->resample(expected, LTIGeomRect<int, true>(0, 0, 59, 49), whole,
                                  LTIGeomRect<int, true>(0, 0, padded.getNumCols() - 1, padded.getNumRows() - 1),
                                  float(childScene.getX() - padded.getX()), float(childScene.getY() - padded.getY()),
                                  0.5f, 0.5f),
                      0u);
            auto const* want = static_cast<unsigned char const*>(expected.getTotalBandData(0));
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << "method " << int(method) << " strip height " << sh << " at "
                                           << i % 60 << ", " << i / 60;
        }
    }
}

TEST(MultiResFilter, DeltasIconAndMethods)
{
    auto* child = makeChild(101, 33, 1.0 / 4, 1);
    LTIMultiResFilter filter(child, 1.0, 1.0 / 8, 8, true);
    // The deltas are set before initialize, and the sizes below follow from them, rounded up: 101
    // * 0.5 = 50.5 gives 51, and 33 * 0.25 = 8.25 gives 9.
    filter.setDeltaMagXY(0.5, 0.25);
    ASSERT_EQ(filter.initialize(), 0u);
    EXPECT_EQ(filter.getWidth(), 51u);
    EXPECT_EQ(filter.getHeight(), 9u);
    EXPECT_EQ(filter.getGeoCoord().getXRes(), 2 * child->getGeoCoord().getXRes());
    EXPECT_EQ(filter.getGeoCoord().getYRes(), 4 * child->getGeoCoord().getYRes());
    // 0.125 is the product of the two deltas. The result, about 0.088, lies below the 1/8 passed
    // to the constructor.
    EXPECT_DOUBLE_EQ(filter.getMinMagnification(), 0.25 * std::sqrt(0.125));
    EXPECT_EQ(filter.getMaxMagnification(), 8.0);
    EXPECT_EQ(filter.setResampleMethod(static_cast<LTIResampleMethod>(4)), 50203u);
    EXPECT_EQ(filter.setResampleMethod(LTIResampleMethod::Bicubic), 0u);

    // The smaller side decides, and a halving happens only if it leaves more than the icon size:
    // 100 becomes 50, but 25 would be too small. A side of 64 stays whole because half of it is
    // exactly 32. With size 0 the halving still ends, at 1000 / 1024, less than one pixel.
    EXPECT_EQ(LTIMultiResFilter::magForIcon(*makeChildOwned(100, 300), 32), 0.5);
    EXPECT_EQ(LTIMultiResFilter::magForIcon(*makeChildOwned(64, 64), 32), 1.0);
    EXPECT_EQ(LTIMultiResFilter::magForIcon(*makeChildOwned(1000, 1000), 0), 1.0 / 1024);

    LTIMultiResFilter zero(makeChild(10, 10, 1, 1), 0.0, 1, 1, true);
    EXPECT_EQ(zero.initialize(), 2u);

    auto desc = MrSidTest::grayImage(10, 10);
    desc.dataType = LTIDataType::Uint64;
    desc.colorSpace = LTIColorSpace::Multiband;
    desc.bands = 1;
    auto* wide = new SyntheticImageReader(std::move(desc));
    ASSERT_EQ(wide->initialize(), 0u);
    // Sample types the resampler does not support are refused at initialize, before any read, with
    // the same status as an unknown method.
    LTIMultiResFilter unsupported(wide, true);
    EXPECT_EQ(unsupported.initialize(), 50203u);
}

// Two child strips of one row cannot hold the four rows bicubic needs: the read fails with 50232
// instead of looping. Bilinear reads from such strips.
TEST(MultiResFilter, ReadThatTheChildStripsCannotServeEnds)
{
    // If the read loops, SIGALRM ends the process after 20 seconds instead of hanging the run.
    alarm(20);
    auto* child = makeChild(40, 40, 1, 1, 1);
    LTIMultiResFilter filter(child, true);
    ASSERT_EQ(filter.initialize(), 0u);
    ASSERT_EQ(filter.setResampleMethod(LTIResampleMethod::Bicubic), 0u);
    // The 80 by 80 scene at magnification 2 needs all 40 child rows. The last argument is the
    // status the read must end with.
    MrSidTest::readGray8(filter, LTIScene(0, 0, 80, 80, 2), 0, 50232);
    EXPECT_TRUE(child->violations.empty());
    // A failed read must still end the child read it began, or the bilinear read below would start
    // on a child left mid-read.
    EXPECT_EQ(child->begun, child->ended);
    // The filter reads again afterwards.
    ASSERT_EQ(filter.setResampleMethod(LTIResampleMethod::Bilinear), 0u);
    MrSidTest::readGray8(filter, LTIScene(0, 0, 80, 80, 2), 0, 0);
    alarm(0);
}

} // namespace

} // namespace MultiResFilter_test
