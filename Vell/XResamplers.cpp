// The horizontal resamplers: contributor lists computed once, one input row per output row.
#include "Vell/XResamplers.h"

#include "Subsystems/PixelBlitter/BlitFactories.h"
#include "Vell/DataModel.h"
#include "Vell/ImagePixel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RowComposer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Vell {

using ResampleRules::floorWithin;
using ResampleRules::product;

namespace {

std::uint16_t load16(unsigned char const* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void grayRow(ContributerList const* lists, int width, unsigned char const* source, unsigned char* out)
{
    for (int i = 0; i < width; ++i) {
        Contributer const* c = lists[i].contributers;
        int const n = lists[i].count;
        double sum = 0.5;
        for (int k = 0; k < n; ++k)
            sum += product(source[c[k].index], c[k].weight);
        out[i] = static_cast<unsigned char>(floorWithin(sum, 0.0, 255.0));
    }
}

void rgbaRow(ContributerList const* lists, int width, unsigned char const* source, unsigned char* out)
{
    for (int i = 0; i < width; ++i) {
        Contributer const* c = lists[i].contributers;
        int const n = lists[i].count;
        double sum[4] = {0.5, 0.5, 0.5, 0.5};
        for (int k = 0; k < n; ++k) {
            unsigned char const* p = source + 4 * static_cast<std::size_t>(c[k].index);
            float const w = c[k].weight;
            for (int channel = 0; channel < 4; ++channel)
                sum[channel] += product(p[channel], w);
        }
        for (int channel = 0; channel < 4; ++channel)
            out[4 * i + channel] = static_cast<unsigned char>(floorWithin(sum[channel], 0.0, 255.0));
    }
}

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

// ---- XResampler ---------------------------------------------------------------------------------

XResampler::XResampler() : mInputIsComposer(false), mResampledInput(nullptr) {}

XResampler::~XResampler() = default;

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
    std::unique_ptr<Resampler> kernel(ResampleRules::connectResampled(*this, input, width, true, type, layout));
    RowProviderInterface* source = this->input(0);
    Size const size = source->size();
    mInputRows = std::max(size.height, 0);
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
    long long const entries = kernel->contributionsBound(scale, size.width, width);
    mContributers.reset(new Contributer[static_cast<std::size_t>(entries)]);
    mLists.reset(new ContributerList[static_cast<std::size_t>(width)]);
    kernel->setColumns(scale, size.width, width, mLists.get(), mContributers.get());
    for (int i = 0; i < width; ++i)
        mLongestList = std::max(mLongestList, mLists[i].count);
    setInput(source);
}

XResampleFilter::~XResampleFilter() = default;

int XResampleFilter::rowsRemaining() { return std::max(mInputRows - mRowsConsumed, 0); }

void XResampleFilter::skipNextRow(DataBuffer&)
{
    if (mRowsConsumed >= mInputRows)
        return;
    XResampler::skipNextRow(mRow);
    ++mRowsConsumed;
}

unsigned char const* XResampleFilter::pullRow(DataBuffer& out)
{
    ResampleRules::checkOutputRow(out, bytesPerRow());
    input(0)->getNextRow(mRow);
    ++mRowsConsumed;
    return mRow.dataPtr();
}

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
    scaleWeights(255.0);
    mScanner.reset(newBitonalScanner(this->input(0)->size().width));
    mLowest.resize(static_cast<std::size_t>(width));
    mHighest.resize(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        ContributerList const& list = lists()[i];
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
            if ((source[index >> 3] >> (7 - (index & 7))) & 1)
                sum += c[k].weight;
        }
        out[i++] = static_cast<unsigned char>(floorWithin(sum, 0.0, 255.0));
    }
}

void BitonalXResampler::convertColor(ImagePixel& pixel) const
{
    ImageFilter::convertColor(pixel);
    if (pixel.pixelType() == DataModelAttributes::kPixelBitonal)
        pixel.setPixelType(DataModelAttributes::kPixelGray);
}

GrayXResampler::GrayXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type)
    : XResampleFilter(input, width, type, ResampleRules::kGray)
{
}

GrayXResampler::~GrayXResampler() = default;

void GrayXResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    grayRow(lists(), outputWidth(), source, row.dataPtr());
}

Data16XResampler::Data16XResampler(RowProviderInterface* input, int width, Resample::FilterTypes type)
    : XResampleFilter(input, width, type, ResampleRules::kData16), mMinimum(0), mMaximum(0xffff)
{
    int const bits = dataModel()->bitsUsedPerPixel();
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
        ResampleRules::ListTaps const taps{lists()[i].contributers, lists()[i].count, source, 4};
        float const value = ResampleRules::floatSample(taps, mHasNoData, mNoData);
        std::memcpy(out + 4 * static_cast<std::size_t>(i), &value, sizeof value);
    }
}

RgbXResampler::RgbXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type, bool transparency)
    : XResampleFilter(input, width, type, ResampleRules::kRgba), mTransparency(false)
{
    mTransparency = transparency && this->input(0)->dataModel()->bitsUsedPerPixel() == 32;
    mNearest.resize(static_cast<std::size_t>(longestList()));
}

RgbXResampler::~RgbXResampler() = default;

void RgbXResampler::getNextRow(DataBuffer& row)
{
    unsigned char const* source = pullRow(row);
    unsigned char* out = row.dataPtr();
    if (!mTransparency) {
        rgbaRow(lists(), outputWidth(), source, out);
        return;
    }
    for (int i = 0; i < outputWidth(); ++i) {
        ResampleRules::ListTaps const taps{lists()[i].contributers, lists()[i].count, source, 4};
        ResampleRules::rgbaTransparentPixel(taps, out + 4 * static_cast<std::size_t>(i), mNearest.data());
    }
}

} // namespace Vell
