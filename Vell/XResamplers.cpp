// The horizontal resamplers: contributor lists computed once, one input row per output row.
#include "Vell/XResamplers.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RowComposer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace Vell {

using ResampleRules::floorWithin;
using ResampleRules::product;

namespace {

// Copies the two bytes instead of casting the pointer, so a sample may lie at an odd address; the
// bytes are taken in the machine's own order.
std::uint16_t load16(unsigned char const* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The exact path for one gray column, used where FloatRunSums::gray declines. The sum starts at
// 0.5 so that the floor rounds to nearest: samples 100 and 101 at weight 0.5 each give 0.5 + 50 +
// 50.5 = 101. Negative weights can push the sum outside a byte, hence the limits.
unsigned char grayPixel(ContributerList const& list, unsigned char const* source)
{
    Contributer const* c = list.contributers;
    double sum = 0.5;
    for (int k = 0; k < list.count; ++k)
        sum += product(source[c[k].index], c[k].weight);
    return static_cast<unsigned char>(floorWithin(sum, 0.0, 255.0));
}

void rgbaPixel(ContributerList const& list, unsigned char const* source, unsigned char* out)
{
    Contributer const* c = list.contributers;
    double sum[4] = {0.5, 0.5, 0.5, 0.5};
    for (int k = 0; k < list.count; ++k) {
        // Contributor indices count pixels, not bytes, so they are scaled by the four bytes of a
        // pixel.
        unsigned char const* p = source + 4 * static_cast<std::size_t>(c[k].index);
        float const w = c[k].weight;
        for (int channel = 0; channel < 4; ++channel)
            sum[channel] += product(p[channel], w);
    }
    for (int channel = 0; channel < 4; ++channel)
        out[channel] = static_cast<unsigned char>(floorWithin(sum[channel], 0.0, 255.0));
}

// Taps summed per pass: eight gray lanes, or four chains of four channels.
constexpr int kGrayGroup = 8;
// Counted in pixels, so one pass of rgba() consumes 4 * 4 = 16 floats; load() relies on the same
// figure for the padding.
constexpr int kRgbaGroup = 4;

// Sums in double throughout, with no float shortcut. The limits come from the caller because the
// samples may use fewer than 16 bits.
void data16Row(ContributerList const* lists, int width, unsigned char const* source, unsigned char* out,
               double minimum, double maximum)
{
    for (int i = 0; i < width; ++i) {
        Contributer const* c = lists[i].contributers;
        int const n = lists[i].count;
        double sum = 0.5;
        for (int k = 0; k < n; ++k)
            sum += product(load16(source + 2 * static_cast<std::size_t>(c[k].index)), c[k].weight);
        std::uint16_t const value = static_cast<std::uint16_t>(floorWithin(sum, minimum, maximum));
        std::memcpy(out + 2 * static_cast<std::size_t>(i), &value, sizeof value);
    }
}

} // namespace

// ---- FloatRunSums -------------------------------------------------------------------------------

FloatRunSums::FloatRunSums(ContributerList const* lists, int count, int inputWidth, int channels)
    : mChannels(channels)
{
    int const group = channels == 1 ? kGrayGroup : kRgbaGroup;
    std::size_t const width = static_cast<std::size_t>(std::max(inputWidth, 0));
    // One group of zero pixels follows the row, because a run's length is rounded up to whole
    // groups and may read past the last pixel. With 100 gray samples, a run from 95 spanning 5
    // reads 95 to 102, inside the 108 held.
    mSamples.assign((width + static_cast<std::size_t>(group)) * static_cast<std::size_t>(channels), 0.0f);
    mRuns.resize(static_cast<std::size_t>(std::max(count, 0)));
    // Lists of one shape (all of them, away from the edges, when the ratio of the widths is that of
    // small integers) share their weights.
    std::vector<float> pattern;
    std::unordered_multimap<std::uint64_t, std::size_t> kept;
    for (int i = 0; i < count; ++i) {
        ContributerList const& list = lists[i];
        Run& run = mRuns[static_cast<std::size_t>(i)];
        // A start of -1 marks a column without a float run; gray() and rgba() then answer false
        // and the caller does the exact sum.
        run = Run{0, -1, 0, 0.0f, 0.0f};
        double magnitude = 0.0;
        bool increasing = list.count > 0;
        for (int k = 0; k < list.count; ++k) {
            magnitude += std::fabs(static_cast<double>(list.contributers[k].weight));
            // Indices must rise strictly: the span is taken from the first and last entries, and a
            // repeated index would overwrite its earlier weight in the pattern instead of adding
            // to it.
            increasing = increasing && (k == 0 || list.contributers[k].index > list.contributers[k - 1].index);
        }
        // A float sum of n products strays from the exact one by less than n 2^-24 times the sum
        // of their magnitudes (each at most 255 |w|), whether or not the products are rounded
        // before they are added; the bound is four times that and 2^-12 more, which covers the
        // roundings of adding it to the sum. The zero weights of skipped indices and padding add
        // no rounding.
        double const bound = std::ldexp(list.count * 255.0 * magnitude, -22) + std::ldexp(1.0, -12);
        // Six taps with magnitudes totalling 1.2 give a bound near 0.0007. The limit is reached
        // when count times magnitude is about 4108, and such lists are left to the exact sum.
        if (!increasing || bound >= 0.25)
            continue;
        std::int32_t const first = list.contributers[0].index;
        std::int32_t const span = list.contributers[list.count - 1].index - first + 1;
        run.start = first;
        // Rounds the span up to whole groups: for gray, 5 becomes 8 and 9 becomes 16.
        run.taps = (span + group - 1) / group * group;
        // Both ends include the rounding half, so gray() and rgba() only add and truncate.
        run.below = static_cast<float>(0.5 - bound);
        run.above = static_cast<float>(0.5 + bound);
        // Starting from zeros gives weight 0 to indices the list skips and to the tail of the last
        // group. Each weight is repeated per channel so that it lines up with the interleaved
        // samples.
        pattern.assign(static_cast<std::size_t>(run.taps) * static_cast<std::size_t>(channels), 0.0f);
        for (int k = 0; k < list.count; ++k) {
            float* weights = pattern.data() + static_cast<std::size_t>(list.contributers[k].index - first) *
                                                  static_cast<std::size_t>(channels);
            std::fill(weights, weights + channels, list.contributers[k].weight);
        }
        // An offset into mWeights rather than a pointer, since later patterns can make the vector
        // grow and move.
        run.weights = keep(pattern, kept);
    }
}

// Returns the offset of an identical pattern already stored, or appends this one. The hash only
// selects candidates and the byte comparison decides, so a collision cannot mix up weights.
std::size_t FloatRunSums::keep(std::vector<float> const& pattern,
                               std::unordered_multimap<std::uint64_t, std::size_t>& kept)
{
    std::size_t const bytes = pattern.size() * sizeof(float);
    std::uint64_t hash = 1469598103934665603ull;
    unsigned char const* p = reinterpret_cast<unsigned char const*>(pattern.data());
    for (std::size_t k = 0; k < bytes; ++k)
        hash = (hash ^ p[k]) * 1099511628211ull;
    auto const same = kept.equal_range(hash);
    // Patterns of different lengths may meet under one hash; the size test keeps the comparison
    // from running past the end of mWeights.
    for (auto at = same.first; at != same.second; ++at)
        if (at->second + pattern.size() <= mWeights.size() &&
            std::memcmp(mWeights.data() + at->second, pattern.data(), bytes) == 0)
            return at->second;
    std::size_t const at = mWeights.size();
    mWeights.insert(mWeights.end(), pattern.begin(), pattern.end());
    kept.emplace(hash, at);
    return at;
}

// Must run for each input row before gray() or rgba() is asked for its columns. The padding is
// subtracted from the count, so those trailing samples keep the zeros given at construction.
void FloatRunSums::load(unsigned char const* row)
{
    std::size_t const count = mSamples.size() - static_cast<std::size_t>(mChannels == 1 ? kGrayGroup : 4 * kRgbaGroup);
    float* samples = mSamples.data();
    for (std::size_t k = 0; k < count; ++k)
        samples[k] = static_cast<float>(row[k]);
}

// Truncation is the floor from 0 up and takes all of (-1, 1) to 0, so when both ends truncate
// alike, every value between them has that byte once kept within 0 .. 255.
bool FloatRunSums::gray(int i, unsigned char& out) const
{
    Run const& run = mRuns[static_cast<std::size_t>(i)];
    if (run.start < 0)
        return false;
    float const* samples = mSamples.data() + run.start;
    float const* weights = mWeights.data() + run.weights;
    // Eight partial sums that do not depend on one another, joined only after the last group. No
    // remainder loop is needed because taps is a multiple of the group.
    float lanes[kGrayGroup] = {};
    for (int k = 0; k < run.taps; k += kGrayGroup)
        for (int lane = 0; lane < kGrayGroup; ++lane)
            lanes[lane] += samples[k + lane] * weights[k + lane];
    float const total = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    // With a bound of 0.001, a total of 100.2 gives 100.699 and 100.701, both 100, so the byte is
    // settled. A total of 100.5 gives 100.999 and 101.001, which truncate differently, and the
    // exact sum has to decide.
    int const low = static_cast<int>(total + run.below);
    if (low != static_cast<int>(total + run.above))
        return false;
    out = static_cast<unsigned char>(std::min(std::max(low, 0), 255));
    return true;
}

bool FloatRunSums::rgba(int i, unsigned char* out) const
{
    Run const& run = mRuns[static_cast<std::size_t>(i)];
    if (run.start < 0)
        return false;
    float const* samples = mSamples.data() + 4 * static_cast<std::size_t>(run.start);
    float const* weights = mWeights.data() + run.weights;
    float chains[kRgbaGroup][4] = {};
    for (int k = 0; k < 4 * run.taps; k += 4 * kRgbaGroup)
        for (int chain = 0; chain < kRgbaGroup; ++chain)
            for (int channel = 0; channel < 4; ++channel)
                chains[chain][channel] += samples[k + 4 * chain + channel] * weights[k + 4 * chain + channel];
    int low[4];
    // Collects differing bits over the four channels: one undecided channel sends the whole pixel
    // to the exact sum.
    int differ = 0;
    for (int channel = 0; channel < 4; ++channel) {
        float const total = (chains[0][channel] + chains[1][channel]) + (chains[2][channel] + chains[3][channel]);
        low[channel] = static_cast<int>(total + run.below);
        differ |= low[channel] ^ static_cast<int>(total + run.above);
    }
    if (differ != 0)
        return false;
    // Written only once all four channels are settled, so a false answer leaves the output pixel
    // untouched.
    for (int channel = 0; channel < 4; ++channel)
        out[channel] = static_cast<unsigned char>(std::min(std::max(low[channel], 0), 255));
    return true;
}

// ---- XResampler ---------------------------------------------------------------------------------

XResampler::XResampler() : mInputIsComposer(false), mResampledInput(nullptr) {}

XResampler::~XResampler() = default;

// Moves the input on by one row without resampling it. A RowComposer can skip by itself; from
// another provider the row is fetched into the given buffer and ignored, so the buffer must fit an
// input row.
void XResampler::skipNextRow(DataBuffer& row)
{
    if (mResampledInput == nullptr)
        return;
    if (mInputIsComposer) {
        if (auto* composer = dynamic_cast<RowComposer*>(mResampledInput)) {
            composer->skipNextRow();
            return;
        }
    }
    mResampledInput->getNextRow(row);
}

void XResampler::setInput(RowProviderInterface* input)
{
    mResampledInput = input;
    mInputIsComposer = dynamic_cast<RowComposer*>(input) != nullptr;
}

// ---- XResampleFilter ----------------------------------------------------------------------------

XResampleFilter::XResampleFilter(RowProviderInterface* input, int width, Resample::FilterTypes type,
                                 ResampleRules::Layout layout)
    : mInputRows(0), mRowsConsumed(0), mOutputWidth(width), mLongestList(0)
{
    // Connects the input first, because everything below reads input(0) rather than the argument.
    // The kernel is needed only to compute the lists and goes away with the constructor.
    std::unique_ptr<Resampler> kernel(ResampleRules::connectResampled(*this, input, width, true, type, layout));
    RowProviderInterface* source = this->input(0);
    Size const size = source->size();
    mInputRows = std::max(size.height, 0);
    // Weighted sums of bits give shades, so the output gets a gray model in place of the bitonal
    // one. If entry 0 of the source has alpha 0, that is carried over.
    if (layout == ResampleRules::kBitonal) {
        RgbGrayModel gray;
        auto const* bitonal = dynamic_cast<RgbGrayModel const*>(source->dataModel());
        if (bitonal != nullptr && bitonal->alpha(0) == 0)
            gray.setAlpha(0, 0);
        init(Size(width, mInputRows), gray);
    } else {
        init(Size(width, mInputRows));
    }
    mRow.setSize(ResampleRules::inputRowBytes(*source));

    double const scale = static_cast<double>(width) / static_cast<double>(size.width);
    // One array holds the contributors of all columns, so an upper bound on their number is needed
    // before setColumns fills it. Halving 200 columns to 100 means a scale of 0.5.
    long long const entries = kernel->contributionsBound(scale, size.width, width);
    mContributers.reset(new Contributer[static_cast<std::size_t>(entries)]);
    mLists.reset(new ContributerList[static_cast<std::size_t>(width)]);
    kernel->setColumns(scale, size.width, width, mLists.get(), mContributers.get());
    for (int i = 0; i < width; ++i)
        mLongestList = std::max(mLongestList, mLists[i].count);
    setInput(source);
}

XResampleFilter::~XResampleFilter() = default;

// pullRow counts rows without comparing them with mInputRows, so the difference is kept from going
// below 0.
int XResampleFilter::rowsRemaining() { return std::max(mInputRows - mRowsConsumed, 0); }

void XResampleFilter::skipNextRow(DataBuffer&)
{
    if (mRowsConsumed >= mInputRows)
        return;
    // Uses mRow instead of the caller's buffer, since mRow has the size of an input row while the
    // caller's is meant for output.
    XResampler::skipNextRow(mRow);
    ++mRowsConsumed;
}

// Checks the output row before taking anything from the input, then fetches and counts one row.
// The result points into mRow and holds only until the next pull or skip.
unsigned char const* XResampleFilter::pullRow(DataBuffer& out)
{
    ResampleRules::checkOutputRow(out, bytesPerRow());
    input(0)->getNextRow(mRow);
    ++mRowsConsumed;
    return mRow.dataPtr();
}

// Changes the lists in place, so it has to run before anything derives data from the weights, and
// once only, as factors accumulate.
void XResampleFilter::scaleWeights(double factor)
{
    for (int i = 0; i < mOutputWidth; ++i) {
        Contributer* c = mLists[i].contributers;
        for (int k = 0; k < mLists[i].count; ++k)
            c[k].weight = static_cast<float>(c[k].weight * factor);
    }
}

// ---- Members ------------------------------------------------------------------------------------

BitonalXResampler::BitonalXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type)
    : XResampleFilter(input, width, type, ResampleRules::kBitonal)
{
    // Scaled this way, a set bit simply adds its weight. Weights 0.25, 0.5 and 0.25 with the first
    // two bits set give 63.75 + 127.5 + 0.5 = 191.75, stored as 191.
    scaleWeights(255.0);
    mScanner.reset(newBitonalScanner(this->input(0)->size().width));
    mLowest.resize(static_cast<std::size_t>(width));
    mHighest.resize(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        ContributerList const& list = lists()[i];
        // Each list must have at least one contributor here. The scan assumes no order among the
        // indices.
        int low = list.contributers[0].index;
        int high = low;
        for (int k = 1; k < list.count; ++k) {
            low = std::min(low, list.contributers[k].index);
            high = std::max(high, list.contributers[k].index);
        }
        mLowest[static_cast<std::size_t>(i)] = low;
        mHighest[static_cast<std::size_t>(i)] = high;
    }
}

BitonalXResampler::~BitonalXResampler() = default;

void BitonalXResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    unsigned char* out = row.dataPtr();
    int const width = outputWidth();
    mScanner->setRow(source);
    int i = 0;
    while (i < width) {
        int const low = mLowest[static_cast<std::size_t>(i)];
        int bit = 1;
        // A run that starts before the scanner's current one answers 0: the column is summed.
        int const run = mScanner->getRun(low, bit);
        // When all of a column's contributors lie in a run of zero bits, its sum would stay 0.5
        // and floor to 0, so it is written directly. A run of 40 from index 16 also covers the
        // following columns whose indices stay within 16 to 55.
        if (run > 0 && bit == 0 && mHighest[static_cast<std::size_t>(i)] < low + run) {
            int const last = low + run - 1;
            do {
                out[i++] = 0;
            } while (i < width && mLowest[static_cast<std::size_t>(i)] >= low &&
                     mHighest[static_cast<std::size_t>(i)] <= last);
            continue;
        }
        Contributer const* c = lists()[i].contributers;
        int const n = lists()[i].count;
        double sum = 0.5;
        for (int k = 0; k < n; ++k) {
            int const index = c[k].index;
            // The leftmost pixel is the highest bit of its byte: index 10 is byte 1, shifted right
            // by 5.
            if ((source[index >> 3] >> (7 - (index & 7))) & 1)
                sum += c[k].weight;
        }
        out[i++] = static_cast<unsigned char>(floorWithin(sum, 0.0, 255.0));
    }
}

// Matches the gray output: a pixel still bitonal after the base conversion is relabelled gray.
void BitonalXResampler::convertColor(ImagePixel& pixel) const
{
    ImageFilter::convertColor(pixel);
    if (pixel.pixelType() == DataModelAttributes::kPixelBitonal)
        pixel.setPixelType(DataModelAttributes::kPixelGray);
}

GrayXResampler::GrayXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type)
    : XResampleFilter(input, width, type, ResampleRules::kGray),
      mSums(lists(), width, this->input(0)->size().width, 1)
{
}

GrayXResampler::~GrayXResampler() = default;

void GrayXResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    unsigned char* out = row.dataPtr();
    mSums.load(source);
    // The float sum settles a column when rounding cannot change its byte; otherwise the column is
    // summed again in double from the original bytes.
    for (int i = 0; i < outputWidth(); ++i)
        if (!mSums.gray(i, out[i]))
            out[i] = grayPixel(lists()[i], source);
}

Data16XResampler::Data16XResampler(RowProviderInterface* input, int width, Resample::FilterTypes type)
    : XResampleFilter(input, width, type, ResampleRules::kData16), mMinimum(0), mMaximum(0xffff)
{
    int const bits = dataModel()->bitsUsedPerPixel();
    // Twelve used bits give a maximum of 4095, so overshoot from negative weights cannot spill
    // into unused bits. Other counts keep the full range.
    if (bits >= 1 && bits < 16)
        mMaximum = static_cast<std::uint16_t>((1u << bits) - 1u);
}

Data16XResampler::~Data16XResampler() = default;

void Data16XResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    data16Row(lists(), outputWidth(), source, row.dataPtr(), mMinimum, mMaximum);
}

Float32XResampler::Float32XResampler(RowProviderInterface* input, int width, Resample::FilterTypes type,
                                     float const* noData)
    : XResampleFilter(input, width, type, ResampleRules::kFloat32), mHasNoData(noData != nullptr),
      mNoData(noData != nullptr ? *noData : 0.0)
{
}

Float32XResampler::~Float32XResampler() = default;

void Float32XResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    unsigned char* out = row.dataPtr();
    for (int i = 0; i < outputWidth(); ++i) {
        // The 4 is the size of one float sample in bytes. The no-data value counts only when
        // mHasNoData is set; its 0.0 default is otherwise just a filler.
        ResampleRules::ListTaps const taps{lists()[i].contributers, lists()[i].count, source, 4};
        float const value = ResampleRules::floatSample(taps, mHasNoData, mNoData);
        std::memcpy(out + 4 * static_cast<std::size_t>(i), &value, sizeof value);
    }
}

RgbXResampler::RgbXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type, bool transparency)
    : XResampleFilter(input, width, type, ResampleRules::kRgba), mTransparency(false)
{
    // Transparency is honoured only when the input uses all 32 bits of a pixel. Just one of
    // mNearest and mSums is prepared, and getNextRow picks its path by the same flag, so mSums is
    // never touched while null.
    mTransparency = transparency && this->input(0)->dataModel()->bitsUsedPerPixel() == 32;
    // Scratch space for the longest list, allocated once and reused for each pixel of each row.
    if (mTransparency)
        mNearest.resize(static_cast<std::size_t>(longestList()));
    else
        mSums.reset(new FloatRunSums(lists(), width, this->input(0)->size().width, 4));
}

RgbXResampler::~RgbXResampler() = default;

void RgbXResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (!mTransparency) {
        mSums->load(source);
        for (int i = 0; i < outputWidth(); ++i) {
            unsigned char* pixel = out + 4 * static_cast<std::size_t>(i);
            if (!mSums->rgba(i, pixel))
                rgbaPixel(lists()[i], source, pixel);
        }
        return;
    }
    for (int i = 0; i < outputWidth(); ++i) {
        ResampleRules::ListTaps const taps{lists()[i].contributers, lists()[i].count, source, 4};
        ResampleRules::rgbaTransparentPixel(taps, out + 4 * static_cast<std::size_t>(i), mNearest.data());
    }
}

} // namespace Vell
