#ifndef VELL_VELLFORMATS_CCITT_ENCODE_H
#define VELL_VELLFORMATS_CCITT_ENCODE_H

#include "VellFormats/CCITT/Ccitt.h"

#include <cstdint>

namespace CCITT {
struct CodeEntry;
}

// Length of the run of 0 (find0span) or 1 (find1span) pixels that begins at pixel `start`, not
// counting beyond pixel `end`.
int find0span(unsigned char* row, int start, int end);
int find1span(unsigned char* row, int start, int end);

class Encoder : public CCITTEncoder {
public:
    struct CodingState {
        std::int32_t rowBytes;
        std::int32_t rowPixels;
        std::uint32_t pendingByte; // bits of the byte being assembled, from the top down
        std::int32_t freeBits;     // 8 when the pending byte is empty
        std::int32_t tag;          // Group 3 two-dimensional: 0 when the next row is coded one-dimensionally
        unsigned char* referenceRow;
        std::int32_t k;
        std::int32_t maximumK;
    };

    Encoder();
    ~Encoder() override;
    Encoder(Encoder const&) = delete;
    Encoder& operator=(Encoder const&) = delete;

    void setupEncoder(CCITT::EncodeMethod method, CCITT::FillOrder order, CCITT::EncodeFlags flags,
                      int width) override;
    bool encodeBlock(unsigned char* rows, int rowsBytes, unsigned char* output, int capacity, int& written) override;
    void encodeByRow(unsigned char* output, int capacity) override;
    void resetOutputPointer() override;
    bool encodeRow(unsigned char* rows, int rowsBytes, int& written) override;
    void endEncodingRows(int& written) override;

    // Closes a block for a reader that looks for RTC: with WordAlign, six EOLs; then the pending
    // byte, written even when empty. The bytes keep the fill order.
    void Fax3Close();
    // Bytes in the buffer since its start or the last resetOutputPointer.
    int outputCount() const { return mCount; }

private:
    void prepare(unsigned char* output, int capacity);
    void encodeRows(unsigned char* rows, int rowsBytes);
    void finish();
    void applyFillOrder(std::int32_t from);

    void putByte(unsigned byte);
    void putBits(unsigned bits, int length);
    void putCode(CCITT::CodeEntry const& code);
    void putSpan(int run, CCITT::CodeEntry const* codes);
    void putEol();
    void flushPending();
    void encodeOneDimensional(unsigned char* row);
    void encodeTwoDimensional(unsigned char* row, unsigned char* reference);

    CCITT::EncodeMethod mMethod;
    CCITT::FillOrder mFillOrder;
    std::int32_t mWidth;
    bool mTwoDimensional;
    bool mFillBits;
    bool mAlignRows;
    bool mWordAlignRows;
    bool mAppendRtc;
    bool mNoEol;
    bool mOverflow;
    CodingState* mState;
    unsigned char* mOutput;
    std::int32_t mCapacity;
    std::int32_t mWritePosition;
    std::int32_t mCount;
    std::int64_t mBlockBytes; // bytes coded since the block began, for word alignment
};

#endif
