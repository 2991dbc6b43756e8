// Filtered resampling of the width of rows: the X resampler mix-in and one resampler per layout.
#ifndef VELL_XRESAMPLERS_H
#define VELL_XRESAMPLERS_H

#include "Vell/DataBuffer.h"
#include "Vell/ImageFilter.h"
#include "Vell/ResampleRules.h"
#include "Vell/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Vell {

class BitonalScanner;
class ImagePixel;

// What a vertical resampler looks for on its input to pass over rows it does not need without
// resampling them.
class XResampler {
public:
    XResampler();
    virtual ~XResampler();

    // Consumes one row of the recorded input without using it: a row composer passes over it
    // without composing, any other input delivers it into `row`, which holds one input row.
    virtual void skipNextRow(DataBuffer& row);
    // Records the input and whether it is a row composer.
    virtual void setInput(RowProviderInterface* input);

protected:
    bool mInputIsComposer;
    RowProviderInterface* mResampledInput;
};

// Single-precision sums of 8-bit samples over the contributor lists whose indices increase (all
// but those mirrored at the edges), an index a list skips taken with weight 0. The rule asks for
// the sum in double, which with 8-bit samples is exact; a float sum strays from it by less than
// the list's bound, so where the sum less and plus the bound give the same byte, that byte is the
// rule's. Elsewhere the caller sums in double in list order: on lists that are no run, on lists too
// long for the bound to settle anything, and on the rare sums within the bound of a byte boundary.
class FloatRunSums {
public:
    // For rows of `inputWidth` pixels of `channels` (1 or 4) samples.
    FloatRunSums(ContributerList const* lists, int count, int inputWidth, int channels);

    // Widens the samples of one input row to floats.
    void load(unsigned char const* row);
    // Output i of a gray or an RGBA row, when its float sum settles it.
    bool gray(int i, unsigned char& out) const;
    bool rgba(int i, unsigned char* out) const;

private:
    // Where `pattern` starts in the weights, appended unless an equal one is there already.
    std::size_t keep(std::vector<float> const& pattern, std::unordered_multimap<std::uint64_t, std::size_t>& kept);

    struct Run {
        std::size_t weights; // where the list's weights start
        std::int32_t start;  // first input index; -1 for no run
        std::int32_t taps;   // first to last index, padded to whole groups
        float below;         // 0.5 less the bound
        float above;         // 0.5 plus the bound
    };

    int mChannels;
    // The row as floats, zeros after it so that padded taps stay inside.
    std::vector<float> mSamples;
    // Each run's weights, repeated for every channel and padded with zero weights; runs of equal
    // weights share them.
    std::vector<float> mWeights;
    std::vector<Run> mRuns;
};

// What the five horizontal resamplers share: the contributor lists of a row, computed once, the
// input row buffer and the count of input rows consumed. The output has the new width and the
// input's height. Construction throws as ResampleRules::connectResampled says, leaving the input
// with the caller; once connected the input belongs to the filter, also when a later step throws.
class XResampleFilter : public ImageFilter, public XResampler {
public:
    ~XResampleFilter() override;

    int rowsRemaining() override;
    // Passes over the next input row through the filter's own row buffer (the caller's may be
    // narrower than an input row); does nothing after the last row.
    void skipNextRow(DataBuffer& row) override;

protected:
    XResampleFilter(RowProviderInterface* input, int width, Resample::FilterTypes type, ResampleRules::Layout layout);

    // Checks the caller's buffer, reads the next input row and counts it.
    unsigned char const* pullRow(DataBuffer& out);
    ContributerList const* lists() const { return mLists.get(); }
    int outputWidth() const { return mOutputWidth; }
    // The longest contributor list.
    int longestList() const { return mLongestList; }
    // For the bitonal member: every weight times 255.
    void scaleWeights(double factor);

private:
    DataBuffer mRow;
    std::int32_t mInputRows;
    std::int32_t mRowsConsumed;
    std::int32_t mOutputWidth;
    std::unique_ptr<Contributer[]> mContributers;
    std::unique_ptr<ContributerList[]> mLists;
    std::int32_t mLongestList;
};

// 1-bit rows to 8-bit gray: each output level is 255 times the weight of the set bits it covers.
// Runs of 0 bits covering a column's whole list give 0 without summing. Level 0 is transparent
// when the input's black is.
class BitonalXResampler : public XResampleFilter {
public:
    BitonalXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type);
    ~BitonalXResampler() override;

    void getNextRow(DataBuffer& row) override;
    // A bitonal pixel becomes a gray one of the same byte value.
    void convertColor(ImagePixel& pixel) const override;

private:
    std::unique_ptr<BitonalScanner> mScanner;
    // The lowest and highest input index of each list.
    std::vector<std::int32_t> mLowest;
    std::vector<std::int32_t> mHighest;
};

class GrayXResampler : public XResampleFilter {
public:
    GrayXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type);
    ~GrayXResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    FloatRunSums mSums;
};

// 16-bit samples, rounded and kept within 0 .. 2^b - 1 for b bits used.
class Data16XResampler : public XResampleFilter {
public:
    Data16XResampler(RowProviderInterface* input, int width, Resample::FilterTypes type);
    ~Data16XResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    std::uint16_t mMinimum;
    std::uint16_t mMaximum;
};

// 32-bit float samples, kept within the contributing samples, with an optional no-data value.
class Float32XResampler : public XResampleFilter {
public:
    Float32XResampler(RowProviderInterface* input, int width, Resample::FilterTypes type, float const* noData);
    ~Float32XResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    bool mHasNoData;
    double mNoData;
};

// 8-bit RGBA, each channel on its own; with the transparency mode (asked for, and the input has
// 32 bits used) alpha is binary and transparent pixels lend their weight to opaque neighbours.
class RgbXResampler : public XResampleFilter {
public:
    RgbXResampler(RowProviderInterface* input, int width, Resample::FilterTypes type, bool transparency);
    ~RgbXResampler() override;

    void getNextRow(DataBuffer& row) override;

private:
    bool mTransparency;
    std::vector<int> mNearest;
    // Without the transparency mode.
    std::unique_ptr<FloatRunSums> mSums;
};

} // namespace Vell

#endif
