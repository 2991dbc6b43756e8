// libFuzzer target for the MG3 plane index: the Planeset packet's data, the plane readers of the
// three layouts, the full and partial position tables and the store clients.
//
// Run:           scripts/fuzz.sh -t 600 mg3_planes
//
// Input: 9 bytes of image and layout, then the Planeset packet's data (make_mg3planes_seeds.py
// says how the first bytes are read). The lengths are read into a store, then every subblock's
// planes through a client, in an order drawn from the input, twice.

#include "mrsid/MG3PlaneData.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/mg3_planeReader.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace DororoDire;

namespace {

// Gives back an open stream rewound to offset 0, which the caller must delete, or null if any step
// fails. A size of 0 skips the write, so an input of exactly 9 bytes still gets a valid, empty
// stream.
LTIODynamicMemStream* streamOver(std::uint8_t const* data, std::size_t size)
{
    auto* stream = new LTIODynamicMemStream();
    if (stream->initialize(4096, 1.6f) != 0 || stream->open() != 0 ||
        (size > 0 && stream->write(data, static_cast<unsigned>(size)) != size) ||
        stream->seek(0, LTIO_SEEK_DIR_BEG) != 0) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// Statuses that malformed input may bring about. Callers abort on any other value, so adding one
// here widens what the target tolerates at every stage.
bool allowed(LT_STATUS s)
{
    return s == 0 || s == LT_STS_MG3_ShortRead || s == LT_STS_MG3_InvalidPacket || s == LT_STS_MG3_MissingObject ||
           s == LT_STS_MG3_InvalidRequest || s == LT_STS_MG3_NotForLayout || s == LT_STS_MG3_NotMG3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 9 || size > (1u << 20))
        return 0;
    unsigned const flags = data[0];
    bool const longCodes = (flags & 0x04) != 0;
    bool const optimizable = (flags & 0x08) != 0;
    // Two bits select a width of 0, 1, 2 or 4: flags 0x20 give 2, while 0x30 give 3, which is
    // mapped to 4.
    unsigned char const keyIdWidth = static_cast<unsigned char>((flags >> 4) & 3) == 3 ? 4 : (flags >> 4) & 3;
    bool const partial = (flags & 0x80) != 0;
    unsigned char const levels = static_cast<unsigned char>(data[1] % 4);
    // The size is a power of two from 4 to 32; a byte of 6 gives 6 % 4 = 2, hence 4 << 2 = 16.
    unsigned short const subblockSize = static_cast<unsigned short>(4u << (data[2] % 4));
    unsigned short const bands = static_cast<unsigned short>(1 + data[3] % 4);
    unsigned char const planes = static_cast<unsigned char>(1 + data[4] % 32);
    // Two bytes, high one first, are reduced to 1 ... 300, so neither side is ever zero: bytes 1
    // and 44 make 300, and 300 % 300 + 1 is 1.
    unsigned const width = 1 + (data[5] << 8 | data[6]) % 300;
    unsigned const height = 1 + (data[7] << 8 | data[8]) % 300;

    std::unique_ptr<LTIODynamicMemStream> stream(streamOver(data + 9, size - 9));
    if (!stream)
        return 0;
    MG3PlanesetPacket packet(MG3PacketType(MG3_PACKET_TYPE_PLANESET, 0, 0, 1, 0, longCodes ? 1 : 0));
    LTIOStreamReader<true> packetReader(*stream);
    LT_STATUS status = MG3PlanesetPacketReader(packet).read(packetReader, static_cast<long long>(size - 9));
    if (status != 0) {
        if (!allowed(status))
            std::abort();
        return 0;
    }
    // Built only after the packet has been read, because the planeset order and style come from
    // it.
    MG3ImageInfo info(1, width, height, levels, bands, planes, subblockSize, static_cast<MG3DataType>(5), 0, 255,
                      static_cast<MG3ColorSpace>(1), static_cast<MG3ColorSpace>(1), MG3_COLORTRANSFORM_IDENTITY,
                      MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                      MG3_BOUNDARY_CONDITION_DEFAULT, false, keyIdWidth, optimizable, packet.getPlanesetOrder(),
                      packet.getPlanesetStyle());
    if (info.checkGeometry() != 0)
        return 0;

    MG3FilePlaneStore store(info, partial ? MG3_MEMORY_MODEL_PARTIAL : MG3_MEMORY_MODEL_FULL);
    {
        // This reader only serves to fill the store and is gone at the end of the block. It has
        // its own duplicate of the stream and the same arguments as the client's reader below, so
        // both interpret the packet alike.
        std::unique_ptr<MG3FilePlaneReader> lengths(
            MG3FilePlaneReader::create(info, packet, stream->duplicate(), true, optimizable, keyIdWidth, false));
        if (!lengths)
            return 0;
        status = store.initialize(*lengths);
        if (!allowed(status))
            std::abort();
        if (status != 0)
            return 0;
    }
    MG3FilePlaneReader* reader =
        MG3FilePlaneReader::create(info, packet, stream->duplicate(), true, optimizable, keyIdWidth, false);
    if (reader == nullptr)
        return 0;
    MG3FilePlaneStoreClient client(store, reader, nullptr);
    if (client.openStream() != 0)
        return 0;
    // 32 slots per band match the largest plane count drawn above; four bands make 128 entries,
    // reused by every call.
    std::vector<MG3PlaneData> planeArray(static_cast<std::size_t>(bands) * 32);
    // Seeding from the input's length keeps the order repeatable, so a failing input fails the
    // same way again.
    unsigned long long draw = size;
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned u = 0; u < info.getNumSubbands(); ++u) {
            unsigned const count = info.getNumSubblocks(u);
            for (unsigned k = 0; k < count; ++k) {
                // The second pass jumps about inside each subband.
                draw = draw * 6364136223846793005ull + 1442695040888963407ull;
                // The shift keeps the generator's upper 31 bits, as its low bits repeat with short
                // periods. The second pass may hit a subblock twice and miss others. The modulus
                // is never zero, since the loop body runs only when count is positive.
                unsigned const b = pass == 0 ? k : static_cast<unsigned>((draw >> 33) % count);
                status = client.getSubblockData(static_cast<unsigned char>(u), b, planeArray.data(), true);
                if (!allowed(status))
                    std::abort();
                // Checked even after a tolerated failure: a plane marked present with a non-zero
                // size must have bytes behind it, whereas an empty one may have a null pointer.
                for (MG3PlaneData const& p : planeArray)
                    if ((p.flags & MG3PlaneData::kDataPresent) != 0 && p.size > 0 && p.data == nullptr)
                        std::abort();
            }
            client.hasSubblocksInRange(static_cast<unsigned char>(u), 0, count);
        }
    }
    clearPlanes(planeArray.data(), planeArray.size());
    return 0;
}
