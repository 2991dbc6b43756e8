// libFuzzer target for the MG3 identifier, packet headers, the lazy packet database, the
// container and its metadata.
//
// Run:           scripts/fuzz.sh -t 600 mg3
//
// Input: an MG3 file, read through a memory stream. Its packet headers are scanned, the database
// is written back without loading anything (copying each packet's bytes) and the copy scanned
// again, which must find the same packets; then every packet is loaded and found by its kind.
// Then the file opens as a container: every wavelet image opens as an image source and is asked
// its sizes and rectangles at every level, every embedded generation-2 image is read through its
// stream, every metadata packet extracted and every georeference parsed, and the metadata tool
// rewrites the file with one packet removed, one modified and one added; a file that opened must
// be rewritten (unless two metadata packets have matching keys), and the rewrite must scan again.
// Each image source with a planeset also builds its plane store (the full table, or the partial
// one when the file's last byte is odd) and reads every subblock's planes through a client.
// Finally the file's first image opens in a single-image reader over the stream, which decodes a
// small scene at full resolution and at its coarsest level.

#include "mrsid/MG3SingleImageReader.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_math.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/mg3_container.h"
#include "mrsid/mg3_imageSource.h"
#include "mrsid/mg3_metadataReader.h"
#include "mrsid/mg3_metadataTool.h"
#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_planeSource.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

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

class OneByte : public MG3MetadataAdderDelegate {
public:
    LT_STATUS invoke(MG3MetadataDesc const&, LTIOStreamInf& stream) override
    {
        unsigned char const byte = 0x2A;
        return stream.write(&byte, 1) == 1 ? 0 : 2002;
    }
};

class Twice : public MG3MetadataModifierDelegate {
public:
    LT_STATUS modify(MG3MetadataDesc const&, LTIOStreamInf& oldBytes, LTIOStreamInf& out) override
    {
        LT_STATUS const status = LTIOStreamUtils::copyStream(out, oldBytes);
        if (status != 0 || oldBytes.seek(0, LTIO_SEEK_DIR_BEG) != 0)
            return status;
        return LTIOStreamUtils::copyStream(out, oldBytes);
    }
};

// Every subblock of a small enough image, through a client of the plane source.
void planes(MG3FileSimpleImageSource const& image, MG3MemoryModel model)
{
    MG3FileSimplePlaneSource source(image, model);
    if (source.initialize() != 0)
        return;
    MG3ImageInfo const& info = *source.getImageInfo();
    if (info.getTotalSubblocks() > 20000 || info.getNumBands() > 16)
        return;
    MG3PlaneStoreClient* client = source.createPlaneStoreClient();
    if (client == nullptr)
        return;
    auto& fileClient = static_cast<MG3FilePlaneStoreClient&>(*client);
    if (fileClient.openStream() == 0) {
        std::vector<MG3PlaneData> planeArray(static_cast<std::size_t>(info.getNumBands()) * 32);
        for (unsigned u = 0; u < info.getNumSubbands(); ++u) {
            for (unsigned b = 0; b < info.getNumSubblocks(u); ++b) {
                LT_STATUS const status =
                    client->getSubblockData(static_cast<unsigned char>(u), b, planeArray.data(), true);
                if (status != 0 && status != LT_STS_MG3_ShortRead && status != LT_STS_MG3_InvalidPacket &&
                    status != LT_STS_MG3_MissingObject && status != LT_STS_MG3_NoContentKey &&
                    status != LT_STS_MG3_InvalidRequest && status != LT_STS_MG3_NotForLayout)
                    std::abort();
            }
            client->hasSubblocksInRange(static_cast<unsigned char>(u), 0, info.getNumSubblocks(u));
        }
        clearPlanes(planeArray.data(), planeArray.size());
        fileClient.closeStream();
    }
    delete client;
}

// A fresh container of its own: a loaded Planeset packet cannot be written back, so the planes are
// read where the metadata tool does not rewrite the file.
void planeSources(LTIODynamicMemStream& stream, bool keepOpen, MG3MemoryModel model)
{
    MG3FileSimpleContainer file(stream, keepOpen);
    if (file.initialize() != 0)
        return;
    for (MG3ImageDesc const& image : file.getImageList()) {
        if (image.getType() != MG3_IMAGE_TYPE_MG3)
            continue;
        MG3FileSimpleImageSource source(file, image.getNumber());
        if (source.initialize() == 0)
            planes(source, model);
    }
}

// The top-left corner (at most 40 x 40) of the first image at level 0 and at its coarsest level.
void decodeScenes(LTIODynamicMemStream& stream, bool lowMemory)
{
    stream.seek(0, LTIO_SEEK_DIR_BEG);
    unsigned int first = 0;
    {
        MG3FileSimpleContainer file(stream, false);
        if (file.initialize() != 0 || file.getImageList().empty())
            return;
        first = file.getImageList().front().getNumber();
    }
    MG3SingleImageReader reader(&stream, first, nullptr, lowMemory ? MRSID_MEMORY_USAGE_LOW : MRSID_MEMORY_USAGE_DEFAULT,
                                MRSID_STREAM_USAGE_CREATE);
    if (reader.initialize() != 0)
        return;
    MG3ImageInfo const* info = reader.getMG3ImageInfo();
    // Subblocks beyond 256 ask for state the size of the subblock, which is no decoder fault.
    if (info == nullptr || info->getSubblockSize() > 256 || info->getNumBands() > 8)
        return;
    for (int level : {0, static_cast<int>(reader.getNumLevels())}) {
        unsigned int width = 0;
        unsigned int height = 0;
        if (reader.getDimsAtMag(LTMath::levelToMag(level), width, height) != 0 || width == 0 || height == 0)
            continue;
        unsigned int const w = width < 40 ? width : 40;
        unsigned int const h = height < 40 ? height : 40;
        try {
            LTISceneBuffer buffer(reader.getPixelProps(), w, h, nullptr);
            reader.read(LTIScene(0, 0, w, h, LTMath::levelToMag(level)), buffer);
        } catch (LTUtilException const&) {
        }
    }
}

void container(LTIODynamicMemStream& stream, bool keepOpen)
{
    MG3FileSimpleContainer file(stream, keepOpen);
    if (file.initialize() != 0)
        return;
    for (MG3ImageDesc const& image : file.getImageList()) {
        if (image.getType() == MG3_IMAGE_TYPE_MG3) {
            MG3FileSimpleImageSource source(file, image.getNumber());
            if (source.initialize() != 0)
                continue;
            source.getNominalFileSize();
            for (int level = -2; level <= source.getOriginalNumLevels() + 1; ++level) {
                unsigned width = 0, height = 0;
                source.getDimsAtLevel(static_cast<signed char>(level), width, height);
                LTIGeomRect<int, true> out;
                source.projectToScale(LTIGeomRect<int, true>(0, 0, static_cast<int>(source.getWidth()) - 1,
                                                             static_cast<int>(source.getHeight()) - 1),
                                      static_cast<signed char>(level), out);
            }
            continue;
        }
        if (image.getType() != MG3_IMAGE_TYPE_MG2)
            continue;
        LTIOStreamInf* embedded = nullptr;
        if (file.createMG2DataStream(image.getNumber(), embedded) != 0)
            continue;
        if (embedded->isOpen() || embedded->open() == 0) {
            unsigned char buffer[4096];
            while (embedded->read(buffer, sizeof buffer) > 0) {
            }
        }
        LTIOStreamUtils::closeStream(embedded);
    }
    MG3MetadataReader const& reader = *file.getMetadataReader();
    // One colour space per packet, in turn, keeps the lookups linear in the packets.
    static unsigned const spaces[] = {1, 5, 8, 10};
    unsigned turn = 0;
    for (MG3MetadataDesc const& desc : reader.getList()) {
        LTIODynamicMemStream sink;
        if (fill(sink, nullptr, 0))
            reader.extract(desc, sink);
        MG3GeorefData geo;
        bool found = false;
        reader.extractGeorefData(desc.getImageNumber(), found, geo, static_cast<MG3ColorSpace>(spaces[turn++ % 4]));
        if (found) {
            LTIODynamicMemStream out;
            if (fill(out, nullptr, 0))
                geo.write(out);
        }
    }

    MG3MetadataTool tool(file);
    if (tool.initialize() != 0)
        std::abort();
    std::vector<MG3MetadataDesc> const list = tool.getList();
    OneByte adder;
    Twice modifier;
    if (!list.empty())
        tool.remove(list.front());
    if (list.size() > 1)
        tool.modify(list.back(), modifier);
    tool.add(MG3MetadataDesc(0xABCD, 1, 2), adder);
    LTIODynamicMemStream out;
    if (!fill(out, nullptr, 0))
        return;
    // Packets whose keys match (the same descriptor, or a field of all ones, which the keys take
    // as a wildcard) cannot be told apart: editing them may fail, but nothing else may.
    bool shared = false;
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            shared = shared || list[i].setupType() == list[j].setupType();
    LT_STATUS const status = tool.execute(out);
    if (status != 0 && !shared)
        std::abort();
    if (status != 0)
        return;
    out.seek(0, LTIO_SEEK_DIR_BEG);
    MG3PacketDB again;
    LTIOStreamReader<true> reader2(out);
    if (again.loadImage(reader2) != 0)
        std::abort();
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

    container(stream, size % 2 == 0);
    bool const partial = size > 0 && (data[size - 1] & 1) != 0;
    planeSources(stream, size % 2 == 0, partial ? MG3_MEMORY_MODEL_PARTIAL : MG3_MEMORY_MODEL_FULL);
    decodeScenes(stream, partial);
    return 0;
}
