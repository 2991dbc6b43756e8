// The MG2 strip decoder: colour conversion, strips of a scene, and whole decodes of files of
// random indices against the model, for every strip height, window and scale.
#include "MG2TestSupport.h"
#include "MrSidTestSupport.h"

#include "mrsid/lt_encryption.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"
#include "mrsid/mg2_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace MG2Decoder_test {

using namespace DororoDire;
using MG2Test::Rect;

namespace {

// Decodes small generated images and checks the samples against a separate model, against other
// ways of cutting the same scene, or against an expected status. A test usually builds a file in
// memory, opens it as a database and gives that to a helper, which begins a scene, decodes its
// strips from top to bottom into windows of one buffer and returns the samples band after band.
// Stub databases serve where only geometry matters or where data must change between fetches.
// Rectangles have inclusive corners, so one is empty only when an end lies before its start.
bool isEmpty(Rect const& r) { return r.x1 < r.x0 || r.y1 < r.y0; }

// Gives the decoder dimensions, levels and bands but no stream and no subband data, so strip
// arithmetic can be tested without a file and decoded coefficients count as zero.
class GeometryDB : public MG2DBInfo {
public:
    GeometryDB(unsigned int width, unsigned int height, unsigned int levels, unsigned int bands = 1)
        : MG2DBInfo(nullptr, false, false)
    {
        unsigned char const version[3] = {1, 0, 1};
        init(width, height, levels, bands, version);
    }
    MG2DBInfo* clone() const override { return nullptr; }
};

// Lets the given number of polls pass and interrupts from the next one on: with 5, five calls
// return 0 and the sixth returns 1. With 0 the very first poll interrupts.
class Interrupter : public LTIInterruptDelegate {
public:
    explicit Interrupter(int after) : mLeft(after) {}
    LT_STATUS checkInterrupt() override { return --mLeft < 0 ? 1 : 0; }

private:
    // Polls still allowed. It goes on falling below 0, so an interrupt once given is repeated at
    // later polls.
    int mLeft;
};

// Derives the colour space from the band count, because buffer and database must agree on the
// number of bands. Two bands, or more than four, become Multiband.
LTIPixel pixelOf(unsigned short bands, LTIDataType type)
{
    LTIColorSpace const space = bands == 1 ? LTIColorSpace::Gray
                                : bands == 3 ? LTIColorSpace::RGB
                                : bands == 4 ? LTIColorSpace::FourColor
                                             : LTIColorSpace::Multiband;
    return LTIPixel(space, bands, type);
}

// One pixel of planes (one value per band) through the conversion, as doubles.
std::vector<double> convertOne(std::vector<float> const& yiqk, LTIDataType type, unsigned short bands)
{
    LTIPixel const pixel = pixelOf(bands, type);
    LTISceneBuffer buffer(pixel, 1, 1, nullptr);
    // Fills the one sample of each band with 0x5A bytes, so a conversion that leaves a band
    // untouched can be told from one that writes 0.
    for (unsigned short b = 0; b < bands; ++b)
        std::memset(buffer.getTotalBandData(b), 0x5A, type == LTIDataType::Uint8 ? 1 : type == LTIDataType::Uint16 ? 2 : 4);
    std::vector<float const*> planes;
    // The loop variable has to be a reference: the pointers then lead into the caller's vector,
    // while a copy would leave them pointing at a dead local.
    for (float const& v : yiqk)
        planes.push_back(&v);
    EXPECT_EQ(MG2Decoder::extractFromYIQFloats(buffer, 1, 1, planes.data()), 0u);
    // Double holds each 8-bit, 16-bit and float value exactly, so the results can be compared with
    // ==.
    std::vector<double> out;
    for (unsigned short b = 0; b < bands; ++b) {
        void const* p = buffer.getTotalBandData(b);
        if (type == LTIDataType::Uint8)
            out.push_back(*static_cast<unsigned char const*>(p));
        else if (type == LTIDataType::Uint16)
            out.push_back(*static_cast<unsigned short const*>(p));
        else
            out.push_back(*static_cast<float const*>(p));
    }
    return out;
}

// The scene decoded at the scale in strips, band after band, as the decoder's sample type.
template <typename Sample>
std::vector<Sample> decodeScene(MG2DBInfo* db, Rect const& scene, int scale, unsigned int stripHeight,
                                LTIDataType type, LT_STATUS* failure = nullptr, LTIInterruptDelegate* interrupt = nullptr)
{
    MG2DBInfo* holder = db;
    MG2Decoder decoder(holder, interrupt);
    EXPECT_EQ(decoder.initialize(), 0u);
    EXPECT_EQ(decoder.begin(scene, static_cast<signed char>(scale), stripHeight), 0u);
    // The buffer is sized by the clipped scene, not the requested one, since begin cuts off what
    // lies outside the image.
    Rect const clipped = decoder.getClippedScene();
    // Must come before the sizes below: an empty rectangle can give a negative width, which would
    // wrap to a huge unsigned number.
    if (isEmpty(clipped))
        return {};
    auto const cols = static_cast<unsigned int>(clipped.x1 - clipped.x0 + 1);
    auto const rows = static_cast<unsigned int>(clipped.y1 - clipped.y0 + 1);
    unsigned short const bands = static_cast<unsigned short>(db->getNumBands());
    LTISceneBuffer buffer(pixelOf(bands, type), cols, rows, nullptr);
    for (unsigned int k = 0; k < decoder.getNumStrips(); ++k) {
        Rect const strip = decoder.getStripRect(k);
        // Strip rectangles are in scene coordinates while the buffer starts at row 0, hence the
        // subtraction. For a clipped scene starting at row 20, a strip starting at row 36 goes to
        // buffer row 16.
        LTISceneBuffer window(buffer, 0, static_cast<unsigned int>(strip.y0 - clipped.y0), cols,
                              static_cast<unsigned int>(strip.y1 - strip.y0 + 1));
        // The call takes no strip number: the decoder counts for itself, so the windows must be
        // offered in strip order.
        LT_STATUS const status = decoder.decodeStrip(window);
        if (status != 0) {
            // A caller that passes no failure pointer expects success, so the missing pointer
            // itself fails the test here, with the strip and status in the message.
            EXPECT_NE(failure, nullptr) << "strip " << k << " status " << status;
            if (failure != nullptr)
                *failure = status;
            // A failed strip does not advance the decoder's index. The check has to run before
            // end.
            EXPECT_EQ(decoder.getStripIndex(), k);
            decoder.end();
            return {};
        }
    }
    EXPECT_EQ(decoder.end(), 0u);
    // Band b, column x, row y ends up at (b * rows + y) * cols + x, the layout the tests index by.
    // Sample must be the C++ type matching the type argument, because the band data is cast from
    // void.
    std::vector<Sample> out;
    for (unsigned short b = 0; b < bands; ++b) {
        auto const* p = static_cast<Sample const*>(buffer.getTotalBandData(b));
        out.insert(out.end(), p, p + static_cast<std::size_t>(cols) * rows);
    }
    return out;
}

// A database over another whose records, from their second fetch on, have their first data
// byte inverted: a decoder that resumes a record where it stopped never reads that byte again,
// one that starts the record over decodes something else.
class TamperingDB : public MG2DBInfo {
public:
    explicit TamperingDB(MG2DBInfo& inner) : MG2DBInfo(nullptr, false, inner.isDithered()), mInnerDB(inner)
    {
        // The geometry is set first, so that the subband slots filled below exist. Subbands the
        // inner database lacks are skipped and stay without data here too.
        init(inner.getWidth(), inner.getHeight(), inner.getNumLevels(), inner.getNumBands(), inner.getVersion());
        for (unsigned int k = 0; k < inner.getNumSubbands(); ++k)
            if (MG2SubbandInfo* info = inner.getSubbandInfo(k)) {
                auto* wrapper = new Subband(k, *this, *info);
                std::vector<Rect> rects;
                for (unsigned int i = 0; i < info->getNumBlocks(); ++i)
                    rects.push_back(info->getBlockSupport(i));
                EXPECT_EQ(wrapper->init(info->getDitherOffsets(), info->getNumBlocks(), rects.data()), 0u);
                setSubbandInfo(k, wrapper);
            }
    }
    MG2DBInfo* clone() const override { return nullptr; }
    LT_STATUS openStream() override { return mInnerDB.openStream(); }
    LT_STATUS closeStream() override { return mInnerDB.closeStream(); }
    // Counts the fetches whose byte was really inverted. A test needs it to be well above zero, or
    // equal output would prove nothing.
    int refetches = 0;

private:
    // Passes questions on to the inner band except for getRecord, which returns an altered private
    // copy and so leaves the inner database's bytes intact for other decodes.
    class Band : public MG2Band {
    public:
        Band(MG2Band& inner, std::map<MG2Band*, std::map<unsigned int, int>>& fetches, int& refetches)
            : mInner(inner), mFetches(fetches), mRefetches(refetches)
        {
        }
        bool isEmpty() const override { return mInner.isEmpty(); }
        unsigned char const* getBits() const override { return mInner.getBits(); }
        unsigned char const* getHuffval() const override { return mInner.getHuffval(); }
        float getBinWidth() const override { return mInner.getBinWidth(); }
        LTIGeomDim<int> getRecordDims() const override { return mInner.getRecordDims(); }
        unsigned int getNumRecords() const override { return mInner.getNumRecords(); }
        unsigned int getRecordLength(unsigned int r) const override { return mInner.getRecordLength(r); }
        LT_STATUS getRecord(unsigned int r, unsigned char const*& data) override
        {
            if (LT_STATUS const status = mInner.getRecord(r, data))
                return status;
            // Two bytes more than the stated length are copied; index 2 is the first data byte,
            // after the two bytes a record starts with.
            mCopy.assign(data, data + mInner.getRecordLength(r) + 2);
            // The count is raised before the other conditions are looked at, so the first fetch is
            // registered even for a short record. It sees 0 and passes the data unchanged; the
            // second sees 1 and inverts, for example 0x12 to 0xED. A first byte of 0xFF is passed
            // on as it is and not counted.
            if (mFetches[&mInner][r]++ > 0 && mCopy.size() > 3 && mCopy[2] != 0xFF) {
                mCopy[2] = static_cast<unsigned char>(~mCopy[2]);
                ++mRefetches;
            }
            data = mCopy.data();
            return 0;
        }

    private:
        MG2Band& mInner;
        // Refers to the map in the database, because wrappers are built anew with each block and a
        // count kept in them would be lost.
        std::map<MG2Band*, std::map<unsigned int, int>>& mFetches;
        int& mRefetches;
        // Owns the bytes handed out, so a pointer from getRecord holds only until the next
        // getRecord on the same wrapper.
        std::vector<unsigned char> mCopy;
    };

    // Answers each block request with a new block whose bands are wrapped. Bands that are absent
    // in the inner block stay unset.
    class Subband : public MG2SubbandInfo {
    public:
        Subband(unsigned int index, TamperingDB& db, MG2SubbandInfo& inner) : MG2SubbandInfo(index, db), mDB(db), mInner(inner) {}
        LT_STATUS getBlock(unsigned int index, MG2Block*& block, bool& callerOwns) override
        {
            MG2Block* inner = nullptr;
            bool innerOwned = false;
            if (LT_STATUS const status = mInner.getBlock(index, inner, innerOwned))
                return status;
            // The wrappers keep references to the inner bands, and nothing here would free an
            // inner block handed over to the caller. The file under test must therefore be made
            // with cacheBlocks set.
            EXPECT_FALSE(innerOwned) << "the inner database must cache its blocks";
            block = new MG2Block(inner->getNumBands(), index, inner->getRect());
            for (unsigned int j = 0; j < inner->getNumBands(); ++j)
                if (MG2Band* band = inner->getBand(j))
                    block->setBand(j, new Band(*band, mDB.mFetches, mDB.refetches));
            // The new block passes to the caller, who has to delete it.
            callerOwns = true;
            return 0;
        }

    private:
        TamperingDB& mDB;
        MG2SubbandInfo& mInner;
    };

    MG2DBInfo& mInnerDB;
    std::map<MG2Band*, std::map<unsigned int, int>> mFetches;
};

// The database reads through a raw pointer to the stream, so db is declared after stream and is
// destroyed before it. The image is kept as input for the model.
struct File {
    MG2Test::Image image;
    std::vector<unsigned char> bytes;
    std::unique_ptr<LTIODynamicMemStream> stream;
    std::unique_ptr<MG2FileDBInfo> db;
};

// Takes the image by value and stores it before encoding, so the bytes and the image later given
// to the model are sure to be the same picture.
std::unique_ptr<File> makeFile(MG2Test::Image image, bool dithered, bool cacheBlocks = false)
{
    auto file = std::make_unique<File>();
    file->image = std::move(image);
    file->bytes = MG2Test::writeFile(file->image);
    file->stream = MG2Test::memoryStream(file->bytes);
    file->db = std::make_unique<MG2FileDBInfo>(file->stream.get(), nullptr, dithered, false, cacheBlocks);
    EXPECT_EQ(file->db->init(), 0u);
    return file;
}

double put(double v, double top)
{
    v += 0.5;
    return v < 0 ? 0 : v >= top ? top : std::trunc(v);
}

} // namespace

TEST(MG2Decoder, ColourConversion)
{
    using T = LTIDataType;
    // The number of input values is also the band count. In the "colour" row, Y 100, I 10, Q -5
    // give red 100 + 9.45 - 3.16 = 106.29, green 100.12 and blue 80.44; with 0.5 added and the
    // fraction cut they are 106, 100 and 80. Float samples keep the added half: 3.25 becomes 3.75.
    struct {
        char const* what;
        std::vector<float> in;
        T type;
        std::vector<double> out;
    } const cases[] = {
        {"gray 254.4", {254.4f}, T::Uint8, {254}},
        {"gray 254.6", {254.6f}, T::Uint8, {255}},
        {"gray 300", {300.0f}, T::Uint8, {255}},
        {"gray -3", {-3.0f}, T::Uint8, {0}},
        {"colour", {100.0f, 10.0f, -5.0f}, T::Uint8, {106, 100, 80}},
        {"16-bit colour past the top", {70000.0f, 0.0f, 0.0f}, T::Uint16, {65535, 65535, 65535}},
        {"float gray", {3.25f}, T::Float32, {3.75}},
        {"float gray below 0", {-2.0f}, T::Float32, {0}},
        {"16-bit four bands", {30000.0f, 0.0f, 0.0f, 500.0f}, T::Uint16, {500, 500, 500, 65535}},
        {"16-bit four bands, K past the rest", {30000.0f, 0.0f, 0.0f, 80000.0f}, T::Uint16, {65535, 65535, 65535, 0}},
        {"8-bit four bands, K below 0", {55.0f, 0.0f, 0.0f, -1.0f}, T::Uint8, {0, 0, 0, 255}},
        // Coefficients of hostile files may overflow.
        {"gray NaN", {std::nanf("")}, T::Uint8, {0}},
        {"float gray NaN", {std::nanf("")}, T::Float32, {0}},
        {"16-bit colour of infinities", {INFINITY, -INFINITY, 0.0f}, T::Uint16, {0, 65535, 65535}},
    };
    // In the row of infinities red is infinity minus infinity, a NaN, which must come out as 0;
    // green and blue are plus infinity and stop at 65535.
    for (auto const& c : cases)
        EXPECT_EQ(convertOne(c.in, c.type, static_cast<unsigned short>(c.in.size())), c.out) << c.what;

    // Four float bands and two bands of any type are left as they were.
    float const marker = []() {
        // The marker bytes read as a float, built with memcpy so that no pointer of the wrong type
        // is dereferenced.
        float f;
        unsigned int const bits = 0x5A5A5A5Au;
        std::memcpy(&f, &bits, 4);
        return f;
    }();
    EXPECT_EQ(convertOne({1.0f, 2.0f, 3.0f, 4.0f}, T::Float32, 4), std::vector<double>(4, marker));
    EXPECT_EQ(convertOne({1.0f, 2.0f}, T::Uint8, 2), std::vector<double>(2, 0x5A));

    // Never past the window: planes of 8 columns into a window of 3.
    LTIPixel const gray = pixelOf(1, T::Uint8);
    LTISceneBuffer buffer(gray, 8, 2, nullptr);
    std::memset(buffer.getTotalBandData(0), 7, 16);
    // Starts at column 2 of row 1, so it covers samples 10 to 12 of the 16. Taking all 8 columns
    // of the planes would overwrite samples 13 to 15 as well, and a second row would run past the
    // buffer.
    LTISceneBuffer window(buffer, 2, 1, 3, 1);
    std::vector<float> plane(16, 100.0f);
    float const* planes[] = {plane.data()};
    EXPECT_EQ(MG2Decoder::extractFromYIQFloats(window, 8, 2, planes), 0u);
    auto const* samples = static_cast<unsigned char const*>(buffer.getTotalBandData(0));
    std::vector<unsigned char> const expected = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 100, 100, 100, 7, 7, 7};
    EXPECT_EQ(std::vector<unsigned char>(samples, samples + 16), expected);
}

TEST(MG2Decoder, StripsOfAScene)
{
    GeometryDB db(200, 100, 2);
    MG2DBInfo* holder = &db;
    MG2Decoder decoder(holder, nullptr);
    ASSERT_EQ(decoder.initialize(), 0u);
    // A strip height of 0 is refused, and the refusal leaves the decoder usable for the begin that
    // follows.
    EXPECT_EQ(decoder.begin(Rect(0, 0, 99, 99), 0, 0), LT_STS_BadParam);
    ASSERT_EQ(decoder.begin(Rect(0, 0, 99, 99), 0, 64), 0u);
    EXPECT_EQ(decoder.getNumStrips(), 2u);
    // 100 rows in strips of 64 make one full strip and a last one of 36 rows. Asking for a strip
    // past the last yields an empty rectangle.
    EXPECT_EQ(decoder.getStripRect(0), Rect(0, 0, 99, 63));
    EXPECT_EQ(decoder.getStripRect(1), Rect(0, 64, 99, 99));
    EXPECT_TRUE(isEmpty(decoder.getStripRect(2)));
    LTIPixel const gray = pixelOf(1, LTIDataType::Uint8);
    LTISceneBuffer buffer(gray, 100, 100, nullptr);
    // Filled with 9 so that the zeros expected below can only have been written by the decoder.
    std::memset(buffer.getTotalBandData(0), 9, 100 * 100);
    LTISceneBuffer top(buffer, 0, 0, 100, 64);
    LTISceneBuffer bottom(buffer, 0, 64, 100, 36);
    EXPECT_EQ(decoder.decodeStrip(top), 0u);
    EXPECT_EQ(decoder.decodeStrip(bottom), 0u);
    // A subband without data is zero: every sample is 0 + 0.5, truncated.
    auto const* samples = static_cast<unsigned char const*>(buffer.getTotalBandData(0));
    EXPECT_EQ(std::vector<unsigned char>(samples, samples + 10000), std::vector<unsigned char>(10000, 0));
    std::memset(buffer.getTotalBandData(0), 9, 100 * 100);
    // A call after the last strip succeeds and advances the index from 2 to 3, but writes nothing:
    // the refilled 9 is still there.
    EXPECT_EQ(decoder.decodeStrip(buffer), 0u);
    EXPECT_EQ(decoder.getStripIndex(), 3u);
    EXPECT_EQ(samples[0], 9);
    EXPECT_EQ(decoder.end(), 0u);

    // A scene past the image at its scale (100 x 50 at scale 1) is clipped before the strips.
    ASSERT_EQ(decoder.begin(Rect(50, 20, 300, 300), 1, 16), 0u);
    EXPECT_EQ(decoder.getClippedScene(), Rect(50, 20, 99, 49));
    // Rows 20 to 49 are 30 rows, so strips of 16 leave 14 for the second, which starts at row 36.
    EXPECT_EQ(decoder.getNumStrips(), 2u);
    EXPECT_EQ(decoder.getStripRect(1), Rect(50, 36, 99, 49));
    // Begin again without an end, and a scene wholly outside.
    ASSERT_EQ(decoder.begin(Rect(500, 0, 600, 10), 0, 16), 0u);
    EXPECT_EQ(decoder.getNumStrips(), 0u);
    EXPECT_EQ(decoder.end(), 0u);
}

TEST(MG2Decoder, StripHeightsAndScalesAgreeWithTheModel)
{
    auto file = makeFile(MG2Test::randomImage(100, 70, 3, 1, 42), true);
    // Full size, half size, the coarsest of the three levels, and once magnified.
    for (int scale : {0, 1, 3, -1}) {
        LTIGeomDim<int> const dims = file->db->getDimsAtScale(scale);
        Rect const scene(0, 0, dims.width - 1, dims.height - 1);
        // One strip as high as the image is the reference. The comparison with shorter strips is
        // exact, because where a scene is cut must not change the arithmetic.
        std::vector<float> const whole =
            decodeScene<float>(file->db.get(), scene, scale, static_cast<unsigned int>(dims.height), LTIDataType::Float32);
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(dims.width) * static_cast<std::size_t>(dims.height));
        for (unsigned int strip : {1u, 7u, 64u})
            EXPECT_EQ(decodeScene<float>(file->db.get(), scene, scale, strip, LTIDataType::Float32), whole)
                << "scale " << scale << " strips of " << strip;

        std::vector<MG2Test::Plane> const model = MG2Test::modelDecode(file->image, scale, true);
        ASSERT_EQ(model[0].width, dims.width);
        ASSERT_EQ(model[0].height, dims.height);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            // Float samples carry the added half and are cut off at 0, so the model's value gets
            // the same. The tolerance grows with the value: about 0.004 at 200.
            double const want = std::max(0.0, static_cast<double>(model[0].v[i]) + 0.5);
            ASSERT_NEAR(whole[i], want, 2e-3 + 1e-5 * std::fabs(want)) << "scale " << scale << " sample " << i;
        }
        std::vector<unsigned char> const bytes = decodeScene<unsigned char>(file->db.get(), scene, scale, 16, LTIDataType::Uint8);
        // Truncation turns a tiny difference into a whole step, as with 99.9999 against 100.0001,
        // so bytes may differ by one.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_LE(std::fabs(bytes[i] - put(static_cast<double>(model[0].v[i]), 255)), 1.0) << i;
    }
}

TEST(MG2Decoder, WindowsMatchTheWholeScene)
{
    auto file = makeFile(MG2Test::randomImage(90, 75, 2, 3, 7), true);
    std::vector<float> const whole = decodeScene<float>(file->db.get(), Rect(0, 0, 89, 74), 0, 75, LTIDataType::Float32);
    // An inner window, the last row, the last column and a single pixel, so that the borders and
    // the smallest sizes are covered.
    Rect const windows[] = {Rect(17, 9, 60, 50), Rect(0, 74, 89, 74), Rect(89, 0, 89, 74), Rect(40, 30, 40, 30)};
    for (Rect const& w : windows)
        for (unsigned int strip : {3u, 32u}) {
            std::vector<float> const part = decodeScene<float>(file->db.get(), w, 0, strip, LTIDataType::Float32);
            int const cols = w.x1 - w.x0 + 1;
            int const rows = w.y1 - w.y0 + 1;
            // Both results are band after band, but with different strides. For the single pixel
            // (40,30) in band 1, part index 1 must equal whole index (75 + 30) * 90 + 40 = 9490.
            for (int b = 0; b < 3; ++b)
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < cols; ++x)
                        ASSERT_EQ(part[static_cast<std::size_t>((b * rows + y) * cols + x)],
                                  whole[static_cast<std::size_t>((b * 75 + w.y0 + y) * 90 + w.x0 + x)])
                            << w.x0 << "," << w.y0 << " band " << b << " at " << x << "," << y;
        }
}

TEST(MG2Decoder, ColourImagesAgainstTheModel)
{
    for (bool cache : {false, true}) {
        MG2Test::Image image = MG2Test::randomImage(70, 45, 2, 3, 99);
        image.blockSize = 16;
        // Records of 7 by 5 do not divide blocks of 16, so there are cut-off records at block
        // edges. Both ways of holding blocks, cached or not, must give the same picture.
        image.record = LTIGeomDim<int>(7, 5);
        auto file = makeFile(image, false, cache);
        for (int scale : {0, 2}) {
            LTIGeomDim<int> const dims = file->db->getDimsAtScale(scale);
            std::vector<unsigned char> const rgb = decodeScene<unsigned char>(
                file->db.get(), Rect(0, 0, dims.width - 1, dims.height - 1), scale, 5, LTIDataType::Uint8);
            std::vector<MG2Test::Plane> const m = MG2Test::modelDecode(file->image, scale, false);
            std::size_t const n = static_cast<std::size_t>(dims.width) * static_cast<std::size_t>(dims.height);
            ASSERT_EQ(rgb.size(), 3 * n);
            for (std::size_t i = 0; i < n; ++i) {
                // The reference is summed in long double to keep its own rounding small beside the
                // decoder's.
                long double const Y = m[0].v[i], I = m[1].v[i], Q = m[2].v[i];
                double const want[3] = {
                    put(static_cast<double>(Y + 0.94521606f * I + 0.63271606f * Q), 255),
                    put(static_cast<double>(Y - 0.28935185f * I - 0.6018519f * Q), 255),
                    put(static_cast<double>(Y - 1.099537f * I + 1.712963f * Q), 255),
                };
                for (std::size_t b = 0; b < 3; ++b)
                    ASSERT_LE(std::fabs(rgb[b * n + i] - want[b]), 1.0) << "scale " << scale << " band " << b << " " << i;
            }
        }
    }
}

TEST(MG2Decoder, FailuresComeBackAsStatuses)
{
    MG2Test::Image const image = MG2Test::randomImage(64, 64, 2, 1, 3);
    auto file = makeFile(image, false);
    // Interrupts at the first, sixth and 201st poll, thus before any work and in the middle of it.
    // The last needs the decode to poll more than 200 times.
    for (int after : {0, 5, 200}) {
        Interrupter stop(after);
        LT_STATUS status = 0;
        decodeScene<unsigned char>(file->db.get(), Rect(0, 0, 63, 63), 0, 16, LTIDataType::Uint8, &status, &stop);
        EXPECT_EQ(status, LT_STS_MG2_Interrupted) << after;
    }

    // Tables that over-subscribe the code space (a 6-bit code in place of the 7-bit one), and
    // records that do not start FF A3.
    auto patched = [&](unsigned char second, std::size_t at, std::vector<unsigned char> const& from,
                       std::vector<unsigned char> const& to) {
        std::vector<unsigned char> bytes = file->bytes;
        // The bound keeps both the comparison and the overwrite inside the copy. Bytes change only
        // where the marker is followed, at the given distance, by the expected old bytes.
        for (std::size_t i = 0; i + at + from.size() < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == second && std::equal(from.begin(), from.end(), bytes.begin() + static_cast<long>(i + at)))
                std::copy(to.begin(), to.end(), bytes.begin() + static_cast<long>(i + at));
        return bytes;
    };
    struct {
        std::vector<unsigned char> bytes;
        LT_STATUS status;
    } const broken[] = {
        {patched(0xAA, 7, {0, 1}, {1, 0}), LT_STS_MG2_BadCode},
        {patched(0xA3, 1, {0xA3}, {0xA4}), LT_STS_MG2_RecordStart},
    };
    for (auto const& b : broken) {
        auto stream = MG2Test::memoryStream(b.bytes);
        MG2FileDBInfo db(stream.get(), nullptr, false, false, false);
        // Opening still succeeds with the damaged bytes; the error must surface as a status from
        // decodeStrip.
        ASSERT_EQ(db.init(), 0u);
        LT_STATUS status = 0;
        decodeScene<unsigned char>(&db, Rect(0, 0, 63, 63), 0, 16, LTIDataType::Uint8, &status);
        EXPECT_EQ(status, b.status);
    }

    // A buffer of another band count.
    MG2DBInfo* holder = file->db.get();
    MG2Decoder decoder(holder, nullptr);
    ASSERT_EQ(decoder.begin(Rect(0, 0, 63, 63), 0, 64), 0u);
    LTISceneBuffer rgb(pixelOf(3, LTIDataType::Uint8), 64, 64, nullptr);
    // The file has one band and the buffer three. The strip is refused and the index stays at 0.
    EXPECT_EQ(decoder.decodeStrip(rgb), LT_STS_BandCountMismatch);
    EXPECT_EQ(decoder.getStripIndex(), 0u);
}

TEST(MG2Decoder, LockedImagesDecodeWithTheirKey)
{
    MG2Test::Image const image = MG2Test::randomImage(50, 40, 2, 3, 8);
    Encryption key;
    key.setKey("open sesame");
    std::vector<unsigned char> const locked = MG2Test::writeFile(image, nullptr, 0, &key);
    auto plain = makeFile(image, true);
    std::vector<float> const expected = decodeScene<float>(plain->db.get(), Rect(0, 0, 49, 39), 0, 16, LTIDataType::Float32);

    auto stream = MG2Test::memoryStream(locked);
    MG2FileDBInfo db(stream.get(), &key, true, false, false);
    ASSERT_EQ(db.init(), 0u);
    EXPECT_EQ(decodeScene<float>(&db, Rect(0, 0, 49, 39), 0, 16, LTIDataType::Float32), expected);

    // Another key, or none, gives tables that do not read or do not decode.
    Encryption wrong;
    wrong.setKey("open barley");
    // The casts give both list elements one type, which the braced list needs to be deduced.
    for (Encryption const* cipher : {static_cast<Encryption const*>(&wrong), static_cast<Encryption const*>(nullptr)}) {
        MG2FileDBInfo other(stream.get(), cipher, true, false, false);
        // A wrong or missing key is not noticed on opening, only as a nonzero status once strips
        // are decoded.
        ASSERT_EQ(other.init(), 0u);
        LT_STATUS status = 0;
        decodeScene<float>(&other, Rect(0, 0, 49, 39), 0, 16, LTIDataType::Float32, &status);
        EXPECT_NE(status, 0u);
    }
}

TEST(MG2Decoder, RecordsAreResumedNotDecodedAgain)
{
    auto file = makeFile(MG2Test::randomImage(80, 90, 2, 1, 12), true, true);
    std::vector<float> const whole = decodeScene<float>(file->db.get(), Rect(0, 0, 79, 89), 0, 90, LTIDataType::Float32);
    for (unsigned int strip : {1u, 6u, 20u}) {
        // Made afresh for each strip height, so that fetch counts start at zero and the first
        // fetch of a record is unaltered again.
        TamperingDB tampering(*file->db);
        EXPECT_EQ(decodeScene<float>(&tampering, Rect(0, 0, 79, 89), 0, strip, LTIDataType::Float32), whole) << strip;
        // Shows that records really were asked for again across strips; otherwise the equality
        // above would hold trivially.
        EXPECT_GT(tampering.refetches, 10) << strip;
    }
}

} // namespace MG2Decoder_test
