// Editing the metadata packets of an MG3 packet database: the add, copy, modify and remove
// requests, queued and then run on a database, and the delegates that write the new bytes.
#ifndef DORORODIRE_MG3_METADATASUPPORT_H
#define DORORODIRE_MG3_METADATASUPPORT_H

#include "mrsid/mg3_db.h"
#include "mrsid/mg3_georefData.h"
#include "mrsid/mg3_metadataPacket.h"

#include <deque>
#include <vector>

namespace DororoDire {

class MG3Container;
class MG3PacketDB;

// Supplied by a caller: writes the metadata bytes of a new packet.
class MG3MetadataAdderDelegate {
public:
    virtual ~MG3MetadataAdderDelegate() = default;
    virtual LT_STATUS invoke(MG3MetadataDesc const& desc, LTIOStreamInf& stream) = 0;
    // True: the 4-byte length is written in front of what invoke wrote. False: invoke writes the
    // packet's whole data itself.
    virtual bool useLength() const { return true; }
};

// Supplied by a caller: writes a packet's new metadata bytes from its old ones.
class MG3MetadataModifierDelegate {
public:
    virtual ~MG3MetadataModifierDelegate() = default;
    // oldBytes is at the start of the old metadata (without its length).
    virtual LT_STATUS modify(MG3MetadataDesc const& desc, LTIOStreamInf& oldBytes, LTIOStreamInf& out) = 0;
    // As the adder's.
    virtual bool useLength() const { return true; }
};

// Produces the data of one new metadata packet when the database is written or the packet
// loaded; each run writes the same bytes.
class MG3MetadataInternalAdderDelegate : public DBIndirectStreamDelegate {
public:
    MG3MetadataInternalAdderDelegate(MG3MetadataDesc const& desc, MG3MetadataAdderDelegate* adder, bool ownsAdder);
    ~MG3MetadataInternalAdderDelegate() override;
    MG3MetadataInternalAdderDelegate(MG3MetadataInternalAdderDelegate const&) = delete;
    MG3MetadataInternalAdderDelegate& operator=(MG3MetadataInternalAdderDelegate const&) = delete;

    // 2002 without a temporary stream, for metadata of 2^32 bytes or more or a short write; the
    // adder's and the copy's statuses pass.
    LT_STATUS invoke(LTIOStreamInf& stream) override;

private:
    MG3MetadataDesc mDesc;
    MG3MetadataAdderDelegate* mAdder;
    bool mOwnsAdder;
};

class MG3MetadataInternalModifierDelegate : public DBIndirectStreamDelegate {
public:
    MG3MetadataInternalModifierDelegate(MG3MetadataDesc const& desc, MG3MetadataModifierDelegate* modifier,
                                        bool ownsModifier, LTIOStreamInf* oldBytes, bool ownsStream);
    ~MG3MetadataInternalModifierDelegate() override;
    MG3MetadataInternalModifierDelegate(MG3MetadataInternalModifierDelegate const&) = delete;
    MG3MetadataInternalModifierDelegate& operator=(MG3MetadataInternalModifierDelegate const&) = delete;

    // As the adder's; the old bytes are offered from their start on each run.
    LT_STATUS invoke(LTIOStreamInf& stream) override;

private:
    MG3MetadataDesc mDesc;
    MG3MetadataModifierDelegate* mModifier;
    bool mOwnsModifier;
    LTIOStreamInf* mOldBytes;
    bool mOwnsStream;
};

// The lists compare descriptors: the old one holds the container's metadata packets in file
// order, the new one those the edited database will hold. Requests that conflict with the lists
// answer 2009 and queue nothing; execute() runs the queue in order of arrival, so edited packets
// follow every untouched one. One thread at a time.
class MG3MetadataSupport {
public:
    class Action {
    public:
        enum Kind : unsigned int { ADD = 1, COPY = 2, MODIFY = 3, REMOVE = 4 };
        Action(Kind kind, MG3MetadataDesc const& desc) : mKind(kind), mDesc(desc) {}
        virtual ~Action() = default;
        Kind getKind() const { return mKind; }
        MG3MetadataDesc const& getDesc() const { return mDesc; }

    private:
        Kind mKind;
        MG3MetadataDesc mDesc;
    };
    class AddAction : public Action {
    public:
        AddAction(MG3MetadataDesc const& desc, MG3MetadataAdderDelegate& adder) : Action(ADD, desc), mAdder(adder) {}
        MG3MetadataAdderDelegate& getAdder() const { return mAdder; }

    private:
        MG3MetadataAdderDelegate& mAdder;
    };
    class CopyAction : public Action {
    public:
        explicit CopyAction(MG3MetadataDesc const& desc) : Action(COPY, desc) {}
    };
    class ModifyAction : public Action {
    public:
        ModifyAction(MG3MetadataDesc const& desc, MG3MetadataModifierDelegate& modifier)
            : Action(MODIFY, desc), mModifier(modifier)
        {
        }
        MG3MetadataModifierDelegate& getModifier() const { return mModifier; }

    private:
        MG3MetadataModifierDelegate& mModifier;
    };
    class RemoveAction : public Action {
    public:
        explicit RemoveAction(MG3MetadataDesc const& desc) : Action(REMOVE, desc) {}
    };

    // An adder that writes saved metadata bytes; it owns the stream and offers it from the start
    // on each run.
    class CopierDelegate : public MG3MetadataAdderDelegate {
    public:
        explicit CopierDelegate(LTIOStreamInf* stream) : mStream(stream) {}
        ~CopierDelegate() override;
        CopierDelegate(CopierDelegate const&) = delete;
        CopierDelegate& operator=(CopierDelegate const&) = delete;
        LT_STATUS invoke(MG3MetadataDesc const& desc, LTIOStreamInf& stream) override;

    private:
        LTIOStreamInf* mStream;
    };

    // Without a container the old list stays empty.
    explicit MG3MetadataSupport(MG3Container const* container);
    ~MG3MetadataSupport();
    MG3MetadataSupport(MG3MetadataSupport const&) = delete;
    MG3MetadataSupport& operator=(MG3MetadataSupport const&) = delete;

    // Loads every metadata packet of the container to list them; its status passes.
    LT_STATUS initialize();

    std::vector<MG3MetadataDesc> const& getOldList() const { return mOldList; }
    std::vector<MG3MetadataDesc> const& getNewList() const { return mNewList; }
    bool containedInOldList(MG3MetadataDesc const& desc) const;
    bool containedInNewList(MG3MetadataDesc const& desc) const;

    // The adder is the caller's and must live until the edited database has been written.
    LT_STATUS requestAdd(MG3MetadataDesc const& desc, MG3MetadataAdderDelegate& adder);
    LT_STATUS requestCopy(MG3MetadataDesc const& desc);
    // With keep, the packets are only listed as staying where they are in the database.
    LT_STATUS requestCopyImage(unsigned int imageNumber, bool keep);
    LT_STATUS requestCopyAll(bool keep);
    LT_STATUS requestModify(MG3MetadataDesc const& desc, MG3MetadataModifierDelegate& modifier);
    LT_STATUS requestRemove(MG3MetadataDesc const& desc);
    // The container's metadata bytes, without their length. 2009 for a packet the file lacks,
    // 2002 on a short write.
    LT_STATUS extract(MG3MetadataDesc const& desc, LTIOStreamInf& stream) const;
    // The container's georeference packet (3, 0, imageNumber) read into georef with the image's
    // colour space. found false and 0 without one; 2004 without a temporary stream.
    LT_STATUS extractGeorefData(unsigned int imageNumber, bool& found, MG3GeorefData& georef,
                                MG3ColorSpace colorSpace) const;

    // Runs the queue on the database: 2009 for null or for a packet to remove that it lacks, 2012
    // no memory. The first failure ends the run; later actions stay queued.
    LT_STATUS execute(MG3PacketDB* database);

private:
    // A copy request, or with keep only the listing.
    LT_STATUS copyOrKeep(MG3MetadataDesc const& desc, bool keep);
    LT_STATUS perform(Action const& action);
    LT_STATUS removeFromDatabase(MG3MetadataDesc const& desc);
    // Adds an indirect-stream proxy at the end of the roots; takes the delegate.
    LT_STATUS addToDatabase(MG3MetadataDesc const& desc, DBIndirectStreamDelegate* delegate);
    // A temporary stream holding the old bytes, at its start.
    LT_STATUS extractToTemp(MG3MetadataDesc const& desc, LTIOStreamInf*& temp) const;

    std::deque<Action*> mActions;
    MG3Container const* mContainer;
    MG3PacketDB* mDatabase = nullptr;
    std::vector<MG3MetadataDesc> mOldList;
    // The old list sorted, for lookups: a mosaic's tiles each ask for their packets.
    std::vector<MG3MetadataDesc> mOldSorted;
    std::vector<MG3MetadataDesc> mNewList;
};

} // namespace DororoDire

#endif
