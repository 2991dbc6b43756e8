// The MG3 packet database and its packet factories.
#include "mrsid/mg3_packetDB.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/mg3_headerPacket.h"
#include "mrsid/mg3_metadataPacket.h"
#include "mrsid/mg3_planesetPacket.h"
#include "mrsid/mg3_securityPacket.h"

#include <new>

namespace DororoDire {

// Connects the generic object database to MG3 packets. Loading and writing handle the version
// first and leave the packets to the base class, whose create hooks narrow its generic types and
// objects to MG3 ones and pass them to the packet factories. The find methods collect matching
// proxies through `matchingProxies`, then load each one. That look-up keeps an index by kind and
// image number, rebuilt when the change count has moved, and falls back to a full scan when the
// index cannot answer.
LT_STATUS MG3PacketDB::loadImage(LTIOStreamReader<true>& reader)
{
    LT_STATUS const status = mVersion.read(reader.getStream());
    if (status != LT_STS_Success)
        return status;
    return addProxiesByStream(nullptr, reader, -1);
}

LT_STATUS MG3PacketDB::write(LTIOStreamWriter<true>& writer) const
{
    LT_STATUS const status = mVersion.write(writer.getStream());
    if (status != LT_STS_Success)
        return status;
    return DB::write(writer);
}

LT_STATUS MG3PacketDB::copyDatabase(MG3PacketDB const& other)
{
    LT_STATUS const status = addProxiesByDB(nullptr, other);
    if (status != LT_STS_Success)
        return status;
    // The version is taken over only once the proxies have been added, so a failed copy keeps the
    // version this database had.
    mVersion = other.mVersion;
    return LT_STS_Success;
}

MG3PacketType* MG3PacketDB::createPacketType(MG3PacketTypeEnum type, unsigned int subType, unsigned int subSubType,
                                             unsigned int imageNumber, unsigned char majorVersion,
                                             unsigned char minorVersion)
{
    return new (std::nothrow) MG3PacketType(type, subType, subSubType, imageNumber, majorVersion, minorVersion);
}

// The kinds without a packet class load as missing objects.
MG3Packet* MG3PacketDB::createPacket(MG3PacketType const& type)
{
    // Packet constructors can throw. Both exceptions end as null, so a caller sees the same result
    // as for a kind without a class.
    try {
        switch (type.getType()) {
        case MG3_PACKET_TYPE_INVALID:
            return new MG3UnknownPacket(type);
        case MG3_PACKET_TYPE_HEADER:
            return new MG3HeaderPacket(type);
        case MG3_PACKET_TYPE_METADATA:
            return new MG3MetadataPacket(type);
        case MG3_PACKET_TYPE_MG2IMAGE:
            return new MG3MG2Packet(type);
        case MG3_PACKET_TYPE_PLANESET:
            return new MG3PlanesetPacket(type);
        case MG3_PACKET_TYPE_SECURITY:
            return new MG3SecurityPacket(type);
        default:
            return nullptr;
        }
    } catch (LTUtilException const&) {
        return nullptr;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

MG3PacketReader* MG3PacketDB::createPacketReader(MG3Packet& packet)
{
    // The kind picks the reader and the cast confirms the class, since the two can differ: a raw
    // packet whose type says HEADER reaches the header case, fails the cast and gets null. Null
    // therefore means an unsupported kind, a class that does not fit, or no memory. The raw and
    // embedded readers keep a reference to the packet, so it must outlive them.
    switch (packet.getPacketTypeEnum()) {
    case MG3_PACKET_TYPE_INVALID:
        if (auto* raw = dynamic_cast<MG3UnknownPacket*>(&packet))
            return new (std::nothrow) MG3UnknownPacketReader(*raw);
        return nullptr;
    case MG3_PACKET_TYPE_HEADER:
        if (auto* header = dynamic_cast<MG3HeaderPacket*>(&packet))
            return new (std::nothrow) MG3HeaderPacketReader(*header);
        return nullptr;
    case MG3_PACKET_TYPE_METADATA:
        if (auto* metadata = dynamic_cast<MG3MetadataPacket*>(&packet))
            return new (std::nothrow) MG3MetadataPacketReader(*metadata);
        return nullptr;
    case MG3_PACKET_TYPE_MG2IMAGE:
        if (auto* embedded = dynamic_cast<MG3MG2Packet*>(&packet))
            return new (std::nothrow) MG3MG2PacketReader(*embedded);
        return nullptr;
    case MG3_PACKET_TYPE_PLANESET:
        if (auto* planeset = dynamic_cast<MG3PlanesetPacket*>(&packet))
            return new (std::nothrow) MG3PlanesetPacketReader(*planeset);
        return nullptr;
    case MG3_PACKET_TYPE_SECURITY:
        if (auto* security = dynamic_cast<MG3SecurityPacket*>(&packet))
            return new (std::nothrow) MG3SecurityPacketReader(*security);
        return nullptr;
    default:
        return nullptr;
    }
}

MG3PacketWriter* MG3PacketDB::createPacketWriter(MG3Packet const& packet)
{
    switch (packet.getPacketTypeEnum()) {
    case MG3_PACKET_TYPE_INVALID:
        if (auto const* raw = dynamic_cast<MG3UnknownPacket const*>(&packet))
            return new (std::nothrow) MG3UnknownPacketWriter(*raw);
        return nullptr;
    case MG3_PACKET_TYPE_HEADER:
        if (auto const* header = dynamic_cast<MG3HeaderPacket const*>(&packet))
            return new (std::nothrow) MG3HeaderPacketWriter(*header);
        return nullptr;
    case MG3_PACKET_TYPE_METADATA:
        if (auto const* metadata = dynamic_cast<MG3MetadataPacket const*>(&packet))
            return new (std::nothrow) MG3MetadataPacketWriter(*metadata);
        return nullptr;
    case MG3_PACKET_TYPE_MG2IMAGE:
        // A writer is returned here although its `write` reports LT_STS_MG3_NotSupported, so a
        // non-null writer does not promise that the packet can be written.
        if (auto const* embedded = dynamic_cast<MG3MG2Packet const*>(&packet))
            return new (std::nothrow) MG3MG2PacketWriter(*embedded);
        return nullptr;
    case MG3_PACKET_TYPE_PLANESET:
        if (auto const* planeset = dynamic_cast<MG3PlanesetPacket const*>(&packet))
            return new (std::nothrow) MG3PlanesetPacketWriter(*planeset);
        return nullptr;
    case MG3_PACKET_TYPE_SECURITY:
        if (auto const* security = dynamic_cast<MG3SecurityPacket const*>(&packet))
            return new (std::nothrow) MG3SecurityPacketWriter(*security);
        return nullptr;
    default:
        return nullptr;
    }
}

DBObjectType* MG3PacketDB::createObjectType() const
{
    // The image number is the same value as `kWildcard` below, so a search with this type bypasses
    // the index and scans all proxies.
    return createPacketType(MG3_PACKET_TYPE_INVALID, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE,
                            0xFFFFFFFFu, MG3PacketType::ANY_MAJOR_VERSION, MG3PacketType::ANY_MINOR_VERSION);
}

DBObject* MG3PacketDB::createObject(DBObjectType const& type) const
{
    auto const* packetType = dynamic_cast<MG3PacketType const*>(&type);
    return packetType != nullptr ? createPacket(*packetType) : nullptr;
}

DBObjectReader* MG3PacketDB::createObjectReader(DBObject& object) const
{
    auto* packet = dynamic_cast<MG3Packet*>(&object);
    return packet != nullptr ? createPacketReader(*packet) : nullptr;
}

DBObjectWriter* MG3PacketDB::createObjectWriter(DBObject const& object) const
{
    auto const* packet = dynamic_cast<MG3Packet const*>(&object);
    return packet != nullptr ? createPacketWriter(*packet) : nullptr;
}

LT_STATUS MG3PacketDB::findSinglePacket(MG3PacketType const& type, MG3Packet*& packet)
{
    return findSinglePacket(type, nullptr, packet);
}

LT_STATUS MG3PacketDB::findSinglePacket(MG3PacketType const& type, DBObjectTypeComparator comparator,
                                        MG3Packet*& packet)
{
    packet = nullptr;
    std::vector<DBObjectProxy*> proxies;
    matchingProxies(type, comparator, proxies);
    // No match and several matches both return success with a null packet, so callers must test
    // the packet as well as the status. Nothing is loaded in either case.
    if (proxies.size() != 1)
        return LT_STS_Success;
    DBObjectProxy* const proxy = proxies.front();
    DBObject* object = nullptr;
    LT_STATUS const status = loadObject(proxy, object, false);
    if (status != LT_STS_Success)
        return status;
    packet = dynamic_cast<MG3Packet*>(object);
    return LT_STS_Success;
}

LT_STATUS MG3PacketDB::findMultiplePackets(MG3PacketType const& type, std::vector<MG3Packet*>& list)
{
    return findMultiplePackets(type, nullptr, list);
}

LT_STATUS MG3PacketDB::findMultiplePackets(MG3PacketType const& type, DBObjectTypeComparator comparator,
                                           std::vector<MG3Packet*>& list)
{
    std::vector<DBObjectProxy*> proxies;
    matchingProxies(type, comparator, proxies);
    for (DBObjectProxy* proxy : proxies) {
        DBObject* object = nullptr;
        LT_STATUS const status = loadObject(proxy, object, false);
        if (status != LT_STS_Success)
            return status;
        // Matches are appended without clearing the list. If a later load fails, the packets added
        // before it stay in the list beside the error status.
        if (auto* packet = dynamic_cast<MG3Packet*>(object))
            list.push_back(packet);
    }
    return LT_STS_Success;
}

namespace {

// A key field holding it matches anything.
unsigned int const kWildcard = 0xFFFFFFFFu;

unsigned long long indexKey(unsigned int kind, unsigned int imageNumber)
{
    // The kind is widened before the shift, or its bits would be lost from a 32-bit value. Kind 7
    // of image 2 becomes 0x700000002, so no two pairs share a key.
    return static_cast<unsigned long long>(kind) << 32 | imageNumber;
}

void indexProxies(DBObjectProxy* proxy, std::unordered_map<unsigned long long, std::vector<DBObjectProxy*>>& index,
                  bool& wildcards)
{
    auto const& type = static_cast<MG3PacketType const&>(proxy->getType());
    // A stored wildcard can match a query whose key leads to a different bucket. One such proxy
    // anywhere in the tree is enough to make keyed searches use the full scan.
    if (static_cast<unsigned int>(type.getType()) == kWildcard || type.getImageNumber() == kWildcard)
        wildcards = true;
    // A parent is entered before its children, so each bucket lists its proxies in depth-first
    // tree order.
    index[indexKey(type.getType(), type.getImageNumber())].push_back(proxy);
    for (MG3TreeNode* child : proxy->getChildren())
        indexProxies(static_cast<DBObjectProxy*>(child), index, wildcards);
}

} // namespace

void MG3PacketDB::matchingProxies(MG3PacketType const& type, DBObjectTypeComparator comparator,
                                  std::vector<DBObjectProxy*>& list) const
{
    // The index serves only the default comparison; another comparator might accept types with a
    // different kind or image number, which sit in other buckets.
    bool const ownEquality = comparator == nullptr || comparator == &DB::sameTypes;
    bool const keyed = static_cast<unsigned int>(type.getType()) != kWildcard && type.getImageNumber() != kWildcard;
    // Although the method is const, it rebuilds the cached index here, and only for a query that
    // can use it. The index holds plain proxy pointers, so any change to the set of proxies has to
    // show in the change count before the next search.
    if (ownEquality && keyed && mIndexedChanges != getChangeCount()) {
        mIndex.clear();
        mIndexHasWildcards = false;
        try {
            for (DBObjectProxy* root : getRootProxies())
                indexProxies(root, mIndex, mIndexHasWildcards);
            // Recorded only after the whole tree is indexed, so an interrupted build never passes
            // for a current one.
            mIndexedChanges = getChangeCount();
        } catch (std::bad_alloc const&) {
            // Running out of memory is not an error here: the recorded count still differs from
            // the current one, so the test below chooses the scan, and the next keyed search tries
            // to build again.
            mIndex.clear();
        }
    }
    if (!ownEquality || !keyed || mIndexHasWildcards || mIndexedChanges != getChangeCount()) {
        findAllProxies(type, list, comparator);
        return;
    }
    auto const found = mIndex.find(indexKey(type.getType(), type.getImageNumber()));
    if (found == mIndex.end())
        return;
    for (DBObjectProxy* proxy : found->second)
        if (type == proxy->getType())
            list.push_back(proxy);
}

} // namespace DororoDire
