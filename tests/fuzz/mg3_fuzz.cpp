// libFuzzer target for the MG3 identifier, packet headers and the lazy packet database.
//
// Build (clang): CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELL_BUILD_FUZZ=ON -DVELL_BUILD_TESTS=OFF
//                cmake --build build-fuzz --target mg3_fuzz
// Run:           build-fuzz/tests/fuzz/mg3_fuzz -max_total_time=600 /tmp/mg3-corpus tests/fuzz/corpus/mg3
//
// Input: an MG3 file, read through a memory stream. Its packet headers are scanned, the database
// is written back without loading anything (copying each packet's bytes) and the copy scanned
// again, which must find the same packets; then every packet is loaded and found by its kind.

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/mg3_packetDB.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace DororoDire;

namespace {

bool fill(LTIODynamicMemStream& stream, std::uint8_t const* data, std::size_t size)
{
    if (stream.initialize(4096, 1.6f) != 0 || stream.open() != 0)
        return false;
    if (size > 0 && stream.write(data, static_cast<unsigned>(size)) != size)
        return false;
    return stream.seek(0, LTIO_SEEK_DIR_BEG) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    LTIODynamicMemStream stream;
    if (!fill(stream, data, size))
        return 0;
    MG3PacketDB db;
    LTIOStreamReader<true> reader(stream);
    LT_STATUS const status = db.loadImage(reader);

    if (status == 0) {
        LTIODynamicMemStream copy;
        if (!fill(copy, nullptr, 0))
            return 0;
        LTIOStreamWriter<true> writer(copy);
        if (db.write(writer) != 0)
            std::abort();
        copy.seek(0, LTIO_SEEK_DIR_BEG);
        MG3PacketDB again;
        LTIOStreamReader<true> copyReader(copy);
        if (again.loadImage(copyReader) != 0 || again.getNumObjects() != db.getNumObjects())
            std::abort();
    }

    for (DBObjectProxy* proxy : db.getRootProxies()) {
        DBObject* object = nullptr;
        db.loadObject(proxy, object, true);
        MG3PacketType const& type = static_cast<MG3PacketType const&>(proxy->getType());
        MG3Packet* packet = nullptr;
        db.findSinglePacket(type, packet);
        if (packet != nullptr && packet->getPacketTypeEnum() != type.getType())
            std::abort();
    }
    std::vector<MG3Packet*> all;
    db.findMultiplePackets(MG3PacketType(MG3_PACKET_TYPE_INVALID, MG3PacketType::ANY_SUBTYPE,
                                         MG3PacketType::ANY_SUBSUBTYPE, MG3PacketType::ANY_IMAGE_NUMBER, 0, 0),
                           all);
    return 0;
}
