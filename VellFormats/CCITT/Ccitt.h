#ifndef VELL_VELLFORMATS_CCITT_CCITT_H
#define VELL_VELLFORMATS_CCITT_CCITT_H

#include <cstdint>

namespace Vell {
class DataStreamInterface;
}

// The library's own coder for bilevel images compressed by ITU-T T.4 (Group 3) and T.6 (Group 4).
// Rows are packed eight pixels to a byte, the first pixel in the most significant bit; 0 is white
// and 1 black; a row occupies (width + 7) / 8 bytes.
namespace CCITT {

enum EncodeMethod : std::int32_t {
    ModifiedHuffman = 0, // one-dimensional rows without EOL codes (TIFF compressions 2 and 32771)
    Group3OneD = 1,      // every row one-dimensional, preceded by an EOL
    Group3TwoD = 2,      // each row preceded by an EOL and a tag bit (1: one-dimensional row)
    Group4 = 3           // every row two-dimensional, the block ends with EOFB
};

enum FillOrder : std::int32_t {
    LsbToMsb = 0, // the first bit of the coded stream is the least significant bit of each byte
    MsbToLsb = 1  // the first bit is the most significant bit of each byte
};

// Option bits; combine them as an unsigned value.
enum EncodeFlags : std::uint32_t {
    FillBits = 0x0001,  // encoding: zero bits before each EOL so that it ends on a byte boundary
    ByteAlign = 0x0010, // one-dimensional rows start on a byte boundary
    WordAlign = 0x0100, // one-dimensional rows start on a 16-bit boundary (unless ByteAlign);
                        // encoding also appends RTC on Encoder::Fax3Close
    NoEol = 0x1000      // encoding: no EOL before rows
};

} // namespace CCITT

// Turns coded data into rows. Errors in the data throw a heap Vell::VELLException.
class CCITTDecoder {
public:
    virtual ~CCITTDecoder() = default;

    // Sets the coding and the row width (at least 1 pixel); may be called again to reconfigure.
    virtual void setupDecoder(CCITT::EncodeMethod method, CCITT::FillOrder order, unsigned int flags,
                              int width) = 0;
    // Decodes a block held in memory into `output`; a premature end is not reported.
    virtual void decodeBlock(unsigned char* input, int inputBytes, unsigned char* output, int outputBytes) = 0;
    // Starts a new block read from `input`, which the caller keeps open while rows are decoded.
    virtual void decodeByRow(Vell::DataStreamInterface* input) = 0;
    // Decodes ceil(bytes / row bytes) whole rows into `row`; false when the input ended early,
    // inside a row too (the row is painted as far as the input went).
    virtual bool decodeRow(unsigned char* row, int bytes) = 0;

    // A new decoder owned by the caller, or null when there is no memory.
    static CCITTDecoder* construct();
};

// Turns rows into code written to a caller's buffer.
class CCITTEncoder {
public:
    virtual ~CCITTEncoder() = default;

    // Sets the coding and the row width (at least 1 pixel).
    virtual void setupEncoder(CCITT::EncodeMethod method, CCITT::FillOrder order, CCITT::EncodeFlags flags,
                              int width) = 0;
    // Codes ceil(rowsBytes / row bytes) rows as one block; false when the buffer ran full.
    virtual bool encodeBlock(unsigned char* rows, int rowsBytes, unsigned char* output, int capacity,
                             int& written) = 0;
    // Starts a block coded row by row into the buffer.
    virtual void encodeByRow(unsigned char* output, int capacity) = 0;
    // The caller has taken the bytes out: writing starts again at the start of the buffer.
    virtual void resetOutputPointer() = 0;
    // Codes more rows of the block; `written` gets the bytes this call added.
    virtual bool encodeRow(unsigned char* rows, int rowsBytes, int& written) = 0;
    // Finishes the block; `written` gets the bytes this call added.
    virtual void endEncodingRows(int& written) = 0;

    // A new encoder owned by the caller, or null when there is no memory.
    static CCITTEncoder* construct();
};

#endif
