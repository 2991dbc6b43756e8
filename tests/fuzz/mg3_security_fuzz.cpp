// libFuzzer target for the MG3 Security packet, its locks and content keys.
//
// Run:           scripts/fuzz.sh -t 600 mg3_security
//
// Input: one control byte, then the packet data, read to the input's end.
//   control bit 0: the packet's major version (0 old key records, 1 new ones)
//   control bits 1-3: how many planes to unlock, each taking two bytes from the end of the input
//                     (subband, key id) and deciphering 40 bytes
// The password "fuzz" is registered. A packet that reads must write back byte for byte, so must
// its copy; unlocking a plane ends in 0 or 2011.

#include "mrsid/MG3PlaneData.h"
#include "mrsid/mg3_planeDesc.h"
#include "mrsid/MrSIDPasswordDelegate.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_lock.h"
#include "mrsid/mg3_securityPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace DororoDire;

std::unique_ptr<LTIOStreamInf> streamOf(std::uint8_t const* data, std::size_t size)
{
    std::unique_ptr<LTIOStreamInf> stream(LTIOStreamUtils::openTempStream());
    if (size > 0 && stream->write(data, static_cast<unsigned>(size)) != size)
        std::abort();
    stream->seek(0, LTIO_SEEK_DIR_BEG);
    return stream;
}

std::vector<std::uint8_t> written(MG3SecurityPacket const& packet)
{
    std::unique_ptr<LTIOStreamInf> out(LTIOStreamUtils::openTempStream());
    LTIOStreamWriter<true> writer(*out);
    if (MG3SecurityPacketWriter(packet).write(writer) != LT_STS_Success)
        std::abort();
    long long const end = LTIOStreamUtils::getEndPos(*out);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    out->seek(0, LTIO_SEEK_DIR_BEG);
    if (end > 0 && out->read(bytes.data(), static_cast<unsigned>(end)) != end)
        std::abort();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static MrSIDSimplePasswordDelegate* const delegate = [] {
        auto* d = new MrSIDSimplePasswordDelegate("fuzz");
        d->registerProvider();
        return d;
    }();
    (void)delegate;
    if (size < 1 || size > (1u << 16))
        return 0;
    unsigned char const major = data[0] & 1;
    unsigned const planes = (data[0] >> 1) & 7;
    std::uint8_t const* const body = data + 1;
    std::size_t const length = size - 1;

    MG3SecurityPacket packet(MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, 0, major, 0));
    std::unique_ptr<LTIOStreamInf> stream = streamOf(body, length);
    LTIOStreamReader<true> reader(*stream);
    if (MG3SecurityPacketReader(packet).read(reader, -1) != LT_STS_Success)
        return 0;
    std::vector<std::uint8_t> const original(body, body + length);
    if (written(packet) != original)
        std::abort();
    std::unique_ptr<DBObject> copy(packet.createCopy());
    auto const* copied = dynamic_cast<MG3SecurityPacket const*>(copy.get());
    if (copied == nullptr || written(*copied) != original)
        std::abort();

    LTLock* const lock = packet.getLock();
    for (unsigned i = 0; i < planes && 2 * (i + 1) <= length; ++i) {
        std::uint8_t const subband = body[length - 2 * (i + 1)];
        std::uint8_t const keyId = body[length - 2 * (i + 1) + 1];
        std::vector<unsigned char> bytes(40, static_cast<unsigned char>(i));
        MG3PlaneData plane;
        plane.data = bytes.data();
        plane.size = static_cast<unsigned>(bytes.size());
        plane.keyId = keyId;
        LT_STATUS const status =
            LTLock::MyUnlock(lock, MG3PlaneDesc(static_cast<unsigned long long>(subband) << 56), plane);
        if (status != LT_STS_Success && status != LT_STS_MG3_NoContentKey)
            std::abort();
    }
    return 0;
}
