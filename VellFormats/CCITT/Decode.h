#ifndef VELL_VELLFORMATS_CCITT_DECODE_H
#define VELL_VELLFORMATS_CCITT_DECODE_H

#include "Vell/DataStreamInterface.h"
#include "VellFormats/CCITT/Ccitt.h"

#include <cstdint>

// Paints a row from its run list (white, black, white, ...): pixels 0..width-1, a run that would
// pass the width is cut to it in place. An odd list gets a 0 entry stored at `end`.
void _TIFFFax3fillruns(unsigned char* row, unsigned int* runs, unsigned int* end, unsigned int width);

// One entry of a decoding table: what the next bits of the input hold.
struct CCITTTableEntry {
    enum State : std::uint8_t {
        kInvalid = 0,
        kPass = 1,
        kHorizontal = 2,
        kVertical0 = 3,
        kVerticalRight = 4,
        kVerticalLeft = 5,
        kExtension = 6,
        kWhiteTerminating = 7,
        kBlackTerminating = 8,
        kWhiteMakeUp = 9,
        kBlackMakeUp = 10,
        kExtendedMakeUp = 11,
        kEol = 12
    };
    std::uint8_t state;
    std::uint8_t width; // input bits the code occupies
    std::uint32_t value; // run length or vertical offset
};

// The decoding tables, indexed by the next 12 (white), 13 (black) or 7 (modes) input bits with the
// first input bit as the least significant bit of the index.
CCITTTableEntry const* CCITTWhiteTable();
CCITTTableEntry const* CCITTBlackTable();
CCITTTableEntry const* CCITTMainTable();

// A read-only stream over bytes held by the caller.
class DecodeBlockStream : public Vell::DataStreamInterface {
public:
    DecodeBlockStream(unsigned char* data, int size);
    ~DecodeBlockStream() override;

    bool read(int count, unsigned char* bytes, int& delivered) override;
    bool write(int count, unsigned char const* bytes) override;
    bool open(StreamMode mode) override;
    bool reset() override;
    void close() override;

private:
    friend class Decoder;

    unsigned char* mData;
    std::int32_t mSize;
    std::int32_t mPosition;
    std::int32_t mOpen;
};

class Decoder : public CCITTDecoder {
public:
    typedef void (*FillOperation)(unsigned char* row, unsigned int* runs, unsigned int* end, unsigned int width);

    // The state carried from one call to the next.
    struct CodingState {
        std::int32_t rowBytes;
        std::int32_t rowPixels;
        unsigned char const* bitMap;
        std::uint64_t accumulator; // the next input bit is bit 0
        std::int32_t bitsHeld;
        std::int32_t eolSeen;
        FillOperation fill;
        std::uint32_t* runs;    // both lists
        std::uint32_t* curRuns; // the list being built
        std::uint32_t* refRuns; // the previous row's list (two-dimensional methods)
        std::int32_t listCapacity;
        std::int32_t refEntries; // entries of the reference list that may be read
        std::int64_t bytesFetched; // since the block began
        std::int64_t paddedBits;   // zero bits that stood in for missing input
    };

    Decoder();
    ~Decoder() override;
    Decoder(Decoder const&) = delete;
    Decoder& operator=(Decoder const&) = delete;

    void setupDecoder(CCITT::EncodeMethod method, CCITT::FillOrder order, unsigned int flags, int width) override;
    void decodeBlock(unsigned char* input, int inputBytes, unsigned char* output, int outputBytes) override;
    void decodeByRow(Vell::DataStreamInterface* input) override;
    bool decodeRow(unsigned char* row, int bytes) override;

private:
    template <class Bits>
    bool decodeRows(Bits& bits, unsigned char* row, int bytes);

    CCITT::EncodeMethod mMethod;
    CCITT::FillOrder mFillOrder;
    std::uint32_t mFlags;
    std::int32_t mWidth;
    CodingState* mState;
    Vell::DataStreamInterface* mInput;
    bool mTwoDimensional;
};

#endif
