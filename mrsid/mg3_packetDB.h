// The object database of one MG3 file: its identifier, its packets by type key, and the
// factories that turn a packet kind into a packet, its reader and its writer.
#ifndef DORORODIRE_MG3_PACKETDB_H
#define DORORODIRE_MG3_PACKETDB_H

#include "mrsid/mg3_packet.h"
#include "mrsid/mg3_version.h"

#include <unordered_map>
#include <vector>

namespace DororoDire {

class MG3PacketDB : public DB {
public:
    MG3PacketDB() = default;

    LT_STATUS initialize() { return LT_STS_Success; }

    // The identifier (2001 short, 2006 not MG3 or incompatible), then every packet header.
    LT_STATUS loadImage(LTIOStreamReader<true>& reader) override;
    // The identifier (2002 short), then every packet.
    LT_STATUS write(LTIOStreamWriter<true>& writer) const override;
    LT_STATUS writeExcludingVersion(LTIOStreamWriter<true>& writer) const { return DB::write(writer); }
    LT_STATUS copyDatabase(MG3PacketDB const& other);

    static MG3PacketType* createPacketType(MG3PacketTypeEnum type, unsigned int subType, unsigned int subSubType,
                                           unsigned int imageNumber, unsigned char majorVersion,
                                           unsigned char minorVersion);
    // Null for kinds without a packet class.
    static MG3Packet* createPacket(MG3PacketType const& type);
    static MG3PacketReader* createPacketReader(MG3Packet& packet);
    static MG3PacketWriter* createPacketWriter(MG3Packet const& packet);

    DBObjectType* createObjectType() const override;
    DBObject* createObject(DBObjectType const& type) const override;
    DBObjectReader* createObjectReader(DBObject& object) const override;
    DBObjectWriter* createObjectWriter(DBObject const& object) const override;

    // The packet when exactly one matches (null and 0 otherwise); it stays the database's.
    LT_STATUS findSinglePacket(MG3PacketType const& type, MG3Packet*& packet);
    LT_STATUS findSinglePacket(MG3PacketType const& type, DBObjectTypeComparator comparator, MG3Packet*& packet);
    // Appends every match in file order; the first load failure ends the search.
    LT_STATUS findMultiplePackets(MG3PacketType const& type, std::vector<MG3Packet*>& list);
    LT_STATUS findMultiplePackets(MG3PacketType const& type, DBObjectTypeComparator comparator,
                                  std::vector<MG3Packet*>& list);

    MG3Version const& getVersion() const { return mVersion; }
    void setVersion(MG3Version const& version) { mVersion = version; }

private:
    // The proxies that may match a search under the key's own ==, in file order: from the index
    // by kind and image number when the search names both, else every match of a full walk.
    void matchingProxies(MG3PacketType const& type, DBObjectTypeComparator comparator,
                         std::vector<DBObjectProxy*>& list) const;

    MG3Version mVersion;
    // Proxies by kind and image number, rebuilt when the proxies changed. A mosaic's tiles each
    // look up several packets, which a walk of every proxy would make quadratic.
    mutable std::unordered_map<unsigned long long, std::vector<DBObjectProxy*>> mIndex;
    mutable unsigned long long mIndexedChanges = ~0ull;
    // Some proxy carries a wildcard kind or image number and may match any search.
    mutable bool mIndexHasWildcards = false;
};

} // namespace DororoDire

#endif
