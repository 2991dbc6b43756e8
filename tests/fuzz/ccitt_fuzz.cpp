// libFuzzer target for the CCITT fax decoder.
//
// Run:           scripts/fuzz.sh -t 600 ccitt
//
// Input: a 4-byte header, then the coded block.
//   byte 0: bits 0-1 the method, bit 2 the fill order, bits 3-6 the flags FillBits, ByteAlign,
//           WordAlign and NoEol
//   bytes 1-2: the width, 1 + (little-endian value mod 4096)
//   byte 3: the rows asked for, 1 + value
// Each block is decoded from memory and through a plain stream, which must agree. Rows decoded
// without error are coded again and decoded again, which must give them back.

#include "Vell/DataStreamInterface.h"
#include "Vell/VELLException.h"
#include "VellFormats/CCITT/Ccitt.h"
#include "VellFormats/CCITT/Decode.h"
#include "tests/support/ByteStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::uint8_t> rows;
    std::vector<bool> complete;
    bool failed = false;
};

Outcome decode(CCITT::EncodeMethod method, CCITT::FillOrder order, unsigned flags, int width, int rows,
               std::uint8_t const* data, std::size_t size, bool inMemory)
{
    Outcome outcome;
    int const rowBytes = (width + 7) / 8;
    outcome.rows.assign(static_cast<std::size_t>(rowBytes) * rows, 0);
    std::unique_ptr<CCITTDecoder> decoder(CCITTDecoder::construct());
    decoder->setupDecoder(method, order, flags, width);
    std::vector<std::uint8_t> copy(data, data + size);
    DecodeBlockStream block(copy.data(), static_cast<int>(copy.size()));
    VellTest::ByteStream bytes(copy.data(), copy.size());
    Vell::DataStreamInterface& stream = inMemory ? static_cast<Vell::DataStreamInterface&>(block) : bytes;
    stream.open(Vell::DataStreamInterface::kRead);
    decoder->decodeByRow(&stream);
    try {
        // The first row alone, then the rest at once.
        outcome.complete.push_back(decoder->decodeRow(outcome.rows.data(), rowBytes));
        if (rows > 1)
            outcome.complete.push_back(decoder->decodeRow(outcome.rows.data() + rowBytes, (rows - 1) * rowBytes));
    } catch (Vell::VELLException* e) {
        delete e;
        outcome.failed = true;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 4)
        return 0;
    auto const method = static_cast<CCITT::EncodeMethod>(data[0] & 3);
    auto const order = (data[0] & 4) != 0 ? CCITT::LsbToMsb : CCITT::MsbToLsb;
    unsigned flags = 0;
    if (data[0] & 0x08)
        flags |= CCITT::FillBits;
    if (data[0] & 0x10)
        flags |= CCITT::ByteAlign;
    if (data[0] & 0x20)
        flags |= CCITT::WordAlign;
    if (data[0] & 0x40)
        flags |= CCITT::NoEol;
    int const width = 1 + (data[1] | (data[2] << 8)) % 4096;
    int const rows = 1 + data[3];
    data += 4;
    size -= 4;

    Outcome const memory = decode(method, order, flags, width, rows, data, size, true);
    Outcome const streamed = decode(method, order, flags, width, rows, data, size, false);
    if (memory.failed != streamed.failed || memory.complete != streamed.complete || memory.rows != streamed.rows)
        __builtin_trap();
    if (memory.failed)
        return 0;

    // Decoded rows code and decode back to themselves.
    unsigned encodeFlags = flags;
    if (method == CCITT::ModifiedHuffman)
        encodeFlags |= CCITT::NoEol;
    else
        encodeFlags &= ~static_cast<unsigned>(CCITT::NoEol);
    std::unique_ptr<CCITTEncoder> encoder(CCITTEncoder::construct());
    encoder->setupEncoder(method, order, static_cast<CCITT::EncodeFlags>(encodeFlags), width);
    std::vector<std::uint8_t> source = memory.rows;
    std::vector<std::uint8_t> code(source.size() * 4 + 64);
    int written = 0;
    if (!encoder->encodeBlock(source.data(), static_cast<int>(source.size()), code.data(),
                              static_cast<int>(code.size()), written))
        __builtin_trap();
    Outcome const again = decode(method, order, flags, width, rows, code.data(), static_cast<std::size_t>(written), true);
    if (again.failed || again.rows != memory.rows)
        __builtin_trap();
    for (bool complete : again.complete)
        if (!complete)
            __builtin_trap();
    return 0;
}
