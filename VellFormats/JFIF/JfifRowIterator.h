// The rows of a JPEG image decoded by libjpeg, as 8-bit gray or 32-bit RGB pixels.
#ifndef VELLFORMATS_JFIF_JFIFROWITERATOR_H
#define VELLFORMATS_JFIF_JFIFROWITERATOR_H

#include "Vell/DataBuffer.h"
#include "Vell/RowIteratorInterface.h"

#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <memory>

class JfifDecompressor;

// Used once: beginReadingRows, the rows in order, doneReadingRows. Rows are decoded up to four
// at a time, by default with the accurate integer inverse DCT: the fast one errs by several
// levels on real files (tens on CMYK ones) and saves no measurable time with libjpeg-turbo's
// SIMD code. Colour comes as red, green, blue and 255, CMYK
// and YCCK (stored inverted, as Adobe writes them) converted to RGB. A row's padding up to its
// 8-byte multiple is zeroed; past the last row the caller's buffer is zeroed.
// A libjpeg error while decoding raises Vell::FormatCodecException (kCorruptImageFile) from the
// call in progress; the decompressor is then destroyed, every later row call raises again and
// doneReadingRows does nothing. A source that ends early is not an error: libjpeg fills the rest.
class JfifRowIterator : public Vell::RowIteratorInterface {
public:
    // Takes a decompressor that has read the header; colour spaces other than gray, RGB, YCbCr,
    // CMYK and YCCK are refused with Vell::FormatCodecException (kUnsupportedDataModel).
    explicit JfifRowIterator(std::unique_ptr<JfifDecompressor> decompressor, J_DCT_METHOD method = JDCT_ISLOW);
    ~JfifRowIterator() override;

    JfifRowIterator(JfifRowIterator const&) = delete;
    JfifRowIterator& operator=(JfifRowIterator const&) = delete;

    int rowBytes() override;
    // The buffer must hold rowBytes(); a missing or smaller one raises
    // Vell::FormatCodecException (kInvalidParameter).
    void getRow(Vell::DataBuffer* row) override;
    bool incrementRowPointer() override;
    int numRows() override;
    int numColumns() override;
    void beginReadingRows() override;
    // Decodes and drops the rows not read, then ends decompression.
    void doneReadingRows() override;

private:
    enum class Output : std::int32_t { kGray, kRgb, kRgba, kCmyk };
    enum class State : std::int32_t { kReady, kReading, kFinished, kFailed };

    void readRows();
    // Runs a libjpeg call; an error destroys the decompressor before it goes on.
    template <class Call>
    auto guarded(Call call) -> decltype(call());
    void throwIfFailed() const;

    std::int32_t mNumColumns;
    std::int32_t mNumRows;
    std::int32_t mCurrentRow;
    std::int32_t mRowBytes;
    std::int32_t mScanlineBytes;
    std::int32_t mBatchIndex;
    std::int32_t mBatchCount;
    Vell::DataBuffer mBuffer;
    std::unique_ptr<JfifDecompressor> mDecompressor;
    bool mOneRowAtATime;
    Output mOutput;
    State mState;
};

#endif
