// Queued edits of MG3 metadata packets and the delegates that write their bytes.
#include "mrsid/mg3_metadataSupport.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/mg3_container.h"

#include <algorithm>
#include <new>

namespace DororoDire {

namespace {

// The metadata that `produce` writes, as the packet's data: with the length word in front
// unless the caller's delegate writes the whole data itself.
template <typename Produce>
LT_STATUS writePacketData(bool useLength, LTIOStreamInf& out, LT_STATUS seekFailure, Produce&& produce)
{
    // Without the length word the delegate writes straight into out, so a failure partway leaves
    // its bytes there. On the other path nothing reaches out until the delegate has succeeded.
    if (!useLength)
        return produce(out);
    // The length goes in front of bytes whose count is known only after produce has run, so they
    // are gathered in a temporary stream first.
    LTIOStreamInf* temp = LTIOStreamUtils::openTempStream();
    if (temp == nullptr)
        return LT_STS_MG3_ShortWrite;
    LT_STATUS status = produce(*temp);
    // The position after produce doubles as the byte count, so a delegate must leave the stream at
    // the end of what it wrote; stopping earlier would cut the copy short.
    long long const length = status == LT_STS_Success ? temp->tell() : 0;
    // The count has to fit the 32-bit length word: 4294967295 bytes still pass, one more gives
    // ShortWrite, and so does a negative position.
    if (status == LT_STS_Success && (length < 0 || length > 0xFFFFFFFFll))
        status = LT_STS_MG3_ShortWrite;
    if (status == LT_STS_Success) {
        LTIOStreamWriter<true> writer(out);
        if (writer.put_uint32(static_cast<unsigned int>(length)) != LT_STS_Success)
            status = LT_STS_MG3_ShortWrite;
    }
    if (status == LT_STS_Success) {
        // Writing left temp at its end, so it is rewound before the copy. The caller picks the
        // status of a failed rewind through seekFailure; LT_STS_Success there lets the seek's own
        // status through.
        LT_STATUS const seek = temp->seek(0, LTIO_SEEK_DIR_BEG);
        if (seek != LT_STS_Success)
            status = seekFailure != LT_STS_Success ? seekFailure : seek;
    }
    if (status == LT_STS_Success)
        status = LTIOStreamUtils::copyStream(out, *temp, length);
    LTIOStreamUtils::closeStream(temp);
    return status;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Delegates

MG3MetadataInternalAdderDelegate::MG3MetadataInternalAdderDelegate(MG3MetadataDesc const& desc,
                                                                   MG3MetadataAdderDelegate* adder, bool ownsAdder)
    : mDesc(desc), mAdder(adder), mOwnsAdder(ownsAdder)
{
}

// perform() passes ownsAdder false for a caller's adder and true for a CopierDelegate, which has
// no other owner.
MG3MetadataInternalAdderDelegate::~MG3MetadataInternalAdderDelegate()
{
    if (mOwnsAdder)
        delete mAdder;
}

LT_STATUS MG3MetadataInternalAdderDelegate::invoke(LTIOStreamInf& stream)
{
    // LT_STS_Success as the third argument means that a failed rewind of the temporary stream is
    // reported with its own status.
    return writePacketData(mAdder->useLength(), stream, LT_STS_Success,
                           [this](LTIOStreamInf& out) { return mAdder->invoke(mDesc, out); });
}

MG3MetadataInternalModifierDelegate::MG3MetadataInternalModifierDelegate(MG3MetadataDesc const& desc,
                                                                         MG3MetadataModifierDelegate* modifier,
                                                                         bool ownsModifier, LTIOStreamInf* oldBytes,
                                                                         bool ownsStream)
    : mDesc(desc), mModifier(modifier), mOwnsModifier(ownsModifier), mOldBytes(oldBytes), mOwnsStream(ownsStream)
{
}

// perform() leaves the modifier with the caller but hands over the stream, so the saved old bytes
// live exactly as long as this delegate.
MG3MetadataInternalModifierDelegate::~MG3MetadataInternalModifierDelegate()
{
    if (mOwnsModifier)
        delete mModifier;
    if (mOwnsStream)
        LTIOStreamUtils::closeStream(mOldBytes);
}

LT_STATUS MG3MetadataInternalModifierDelegate::invoke(LTIOStreamInf& stream)
{
    if (mOldBytes->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_MG3_ShortWrite;
    // Unlike the adder, a failed rewind of the temporary stream is turned into ShortWrite here, as
    // for the old bytes above.
    return writePacketData(mModifier->useLength(), stream, LT_STS_MG3_ShortWrite,
                           [this](LTIOStreamInf& out) { return mModifier->modify(mDesc, *mOldBytes, out); });
}

MG3MetadataSupport::CopierDelegate::~CopierDelegate()
{
    LTIOStreamUtils::closeStream(mStream);
}

// The descriptor is ignored because the stream holds the bytes of a single packet. useLength()
// stays true as inherited, so writePacketData puts back the length word that extract() leaves out.
LT_STATUS MG3MetadataSupport::CopierDelegate::invoke(MG3MetadataDesc const&, LTIOStreamInf& stream)
{
    LT_STATUS const status = mStream->seek(0, LTIO_SEEK_DIR_BEG);
    if (status != LT_STS_Success)
        return status;
    return LTIOStreamUtils::copyStream(stream, *mStream);
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

// Orders by image number, then subtype, then sub-subtype: (3, 0, image 1) comes before (2, 0,
// image 2). The sort and the binary search of mOldSorted must both use it, or lookups would miss
// entries.
bool descLess(MG3MetadataDesc const& a, MG3MetadataDesc const& b)
{
    if (a.getImageNumber() != b.getImageNumber())
        return a.getImageNumber() < b.getImageNumber();
    if (a.getSubType() != b.getSubType())
        return a.getSubType() < b.getSubType();
    return a.getSubSubType() < b.getSubSubType();
}

} // namespace

MG3MetadataSupport::MG3MetadataSupport(MG3Container const* container) : mContainer(container) {}

// execute() deletes each action it takes, so only actions that were not run are left here. The
// adders and modifiers they refer to are not freed.
MG3MetadataSupport::~MG3MetadataSupport()
{
    for (Action* action : mActions)
        delete action;
}

// Rebuilds the old lists from the container and empties the new one; queued actions are not
// touched. It has to run before copy or modify requests, which are checked against the old list.
LT_STATUS MG3MetadataSupport::initialize()
{
    mOldList.clear();
    mOldSorted.clear();
    mNewList.clear();
    if (mContainer == nullptr)
        return LT_STS_Success;
    std::vector<MG3Packet*> packets;
    // The wildcards leave only the packet kind to match, so metadata of all images, subtypes and
    // versions is found.
    MG3PacketType const all(MG3_PACKET_TYPE_METADATA, MG3PacketType::ANY_SUBTYPE, MG3PacketType::ANY_SUBSUBTYPE,
                            MG3PacketType::ANY_IMAGE_NUMBER, MG3PacketType::ANY_MAJOR_VERSION,
                            MG3PacketType::ANY_MINOR_VERSION);
    LT_STATUS const status = mContainer->db_findMultiplePackets(all, packets);
    if (status != LT_STS_Success)
        return status;
    try {
        for (MG3Packet const* packet : packets) {
            MG3PacketType const& type = packet->getPacketType();
            mOldList.emplace_back(type.getSubType(), type.getSubSubType(), type.getImageNumber());
        }
        // mOldList keeps the order in which the container returned the packets, which the copy
        // requests follow; only this second list is sorted.
        mOldSorted = mOldList;
        std::sort(mOldSorted.begin(), mOldSorted.end(), descLess);
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    return LT_STS_Success;
}

bool MG3MetadataSupport::containedInOldList(MG3MetadataDesc const& desc) const
{
    return std::binary_search(mOldSorted.begin(), mOldSorted.end(), desc, descLess);
}

// A linear search, because the new list stays in request order and is not sorted.
bool MG3MetadataSupport::containedInNewList(MG3MetadataDesc const& desc) const
{
    return std::find(mNewList.begin(), mNewList.end(), desc) != mNewList.end();
}

namespace {

// Queues the action and, when asked, lists the descriptor as new; nothing changes on failure.
LT_STATUS enqueue(std::deque<MG3MetadataSupport::Action*>& actions, MG3MetadataSupport::Action* action,
                  std::vector<MG3MetadataDesc>* newList)
{
    // Callers pass the result of a nothrow new unchecked, so running out of memory shows up here
    // as null.
    if (action == nullptr)
        return LT_STS_MG3_OutOfMemory;
    try {
        // Room is made before the action is queued, so the push_back below needs no reallocation.
        // Otherwise a failed allocation could leave a queued action whose descriptor is not
        // listed.
        if (newList != nullptr)
            newList->reserve(newList->size() + 1);
        actions.push_back(action);
    } catch (std::bad_alloc const&) {
        // The function owns the action from the call on, so a failure has to free it here.
        delete action;
        return LT_STS_MG3_OutOfMemory;
    }
    if (newList != nullptr)
        newList->push_back(action->getDesc());
    return LT_STS_Success;
}

} // namespace

// Only the new list is checked, so a packet can be removed and then added under the same
// descriptor: the queue runs the removal first.
LT_STATUS MG3MetadataSupport::requestAdd(MG3MetadataDesc const& desc, MG3MetadataAdderDelegate& adder)
{
    if (containedInNewList(desc))
        return LT_STS_MG3_InvalidRequest;
    return enqueue(mActions, new (std::nothrow) AddAction(desc, adder), &mNewList);
}

// The bytes come from the container, so the packet must exist there, and it must not already be
// listed for the edited database.
LT_STATUS MG3MetadataSupport::requestCopy(MG3MetadataDesc const& desc)
{
    if (containedInNewList(desc) || !containedInOldList(desc))
        return LT_STS_MG3_InvalidRequest;
    return enqueue(mActions, new (std::nothrow) CopyAction(desc), &mNewList);
}

LT_STATUS MG3MetadataSupport::requestCopyImage(unsigned int imageNumber, bool keep)
{
    // The first failure ends the loop, and requests made for earlier descriptors stay queued.
    // Without keep, a packet of this image that is already in the new list is such a failure. An
    // image without metadata gives success.
    for (MG3MetadataDesc const& desc : mOldList) {
        if (desc.getImageNumber() != imageNumber)
            continue;
        LT_STATUS const status = copyOrKeep(desc, keep);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS MG3MetadataSupport::requestCopyAll(bool keep)
{
    for (MG3MetadataDesc const& desc : mOldList) {
        LT_STATUS const status = copyOrKeep(desc, keep);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS MG3MetadataSupport::copyOrKeep(MG3MetadataDesc const& desc, bool keep)
{
    if (!keep)
        return requestCopy(desc);
    try {
        // No action is queued for a kept packet: the database is expected to hold it already, and
        // a copy would add it a second time.
        mNewList.push_back(desc);
    } catch (std::bad_alloc const&) {
        return LT_STS_MG3_OutOfMemory;
    }
    return LT_STS_Success;
}

// The packet must be in the old list because its bytes are read from the container, and in the new
// list because it is replaced there. A packet that was only added is therefore refused. The new
// list does not change, as the descriptor stays the same.
LT_STATUS MG3MetadataSupport::requestModify(MG3MetadataDesc const& desc, MG3MetadataModifierDelegate& modifier)
{
    if (!containedInOldList(desc) || !containedInNewList(desc))
        return LT_STS_MG3_InvalidRequest;
    return enqueue(mActions, new (std::nothrow) ModifyAction(desc, modifier), nullptr);
}

LT_STATUS MG3MetadataSupport::requestRemove(MG3MetadataDesc const& desc)
{
    auto const it = std::find(mNewList.begin(), mNewList.end(), desc);
    if (it == mNewList.end())
        return LT_STS_MG3_InvalidRequest;
    // Passing no list keeps mNewList untouched during the call, so the iterator is still valid for
    // the erase. The entry goes only once the removal is queued.
    LT_STATUS const status = enqueue(mActions, new (std::nothrow) RemoveAction(desc), nullptr);
    if (status == LT_STS_Success)
        mNewList.erase(it);
    return status;
}

// Reads from the container and not from mDatabase, so it gives the old bytes whatever edits are
// queued or have run.
LT_STATUS MG3MetadataSupport::extract(MG3MetadataDesc const& desc, LTIOStreamInf& stream) const
{
    if (mContainer == nullptr || !containedInOldList(desc))
        return LT_STS_MG3_InvalidRequest;
    MG3Packet* packet = nullptr;
    LT_STATUS const status = mContainer->db_findSinglePacket(desc.setupType(), packet);
    if (status != LT_STS_Success)
        return status;
    // The cast gives null for a null packet as well as for one of another class, so a single test
    // covers both.
    auto const* metadata = dynamic_cast<MG3MetadataPacket const*>(packet);
    if (metadata == nullptr)
        return LT_STS_MG3_InvalidRequest;
    unsigned int const length = metadata->getMetadataLength();
    // Empty metadata is a success that writes nothing.
    if (length > 0 && stream.write(metadata->getMetadata(), length) != length)
        return LT_STS_MG3_ShortWrite;
    return LT_STS_Success;
}

LT_STATUS MG3MetadataSupport::extractGeorefData(unsigned int imageNumber, bool& found, MG3GeorefData& georef,
                                                MG3ColorSpace colorSpace) const
{
    found = false;
    MG3MetadataDesc const desc(3, 0, imageNumber);
    if (!containedInOldList(desc))
        return LT_STS_Success;
    // Set before the packet is read, so a later failure returns its status with found true: the
    // packet exists but could not be used.
    found = true;
    LTIOStreamInf* temp = LTIOStreamUtils::openTempStream();
    if (temp == nullptr)
        return LT_STS_MG3_NoPosition;
    LT_STATUS status = extract(desc, *temp);
    if (status == LT_STS_Success)
        status = temp->seek(0, LTIO_SEEK_DIR_BEG);
    if (status == LT_STS_Success)
        status = georef.read(*temp, colorSpace);
    LT_STATUS const closed = LTIOStreamUtils::closeStream(temp);
    // The stream is closed in either case, but an earlier failure takes precedence over the status
    // of closing.
    return status != LT_STS_Success ? status : closed;
}

// ---------------------------------------------------------------------------------------------
// Running the queue

LT_STATUS MG3MetadataSupport::execute(MG3PacketDB* database)
{
    if (database == nullptr)
        return LT_STS_MG3_InvalidRequest;
    mDatabase = database;
    while (!mActions.empty()) {
        Action* action = mActions.front();
        // The action leaves the queue before it runs, so one that fails is dropped and a second
        // execute() goes on with the next.
        mActions.pop_front();
        LT_STATUS const status = perform(*action);
        delete action;
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

// Changes only the proxies of the database. The delegates attached here produce their bytes later,
// when the database calls invoke().
LT_STATUS MG3MetadataSupport::perform(Action const& action)
{
    MG3MetadataDesc const& desc = action.getDesc();
    switch (action.getKind()) {
    case Action::ADD: {
        auto const& add = static_cast<AddAction const&>(action);
        return addToDatabase(desc, new (std::nothrow) MG3MetadataInternalAdderDelegate(desc, &add.getAdder(), false));
    }
    case Action::COPY: {
        LTIOStreamInf* temp = nullptr;
        LT_STATUS const status = extractToTemp(desc, temp);
        if (status != LT_STS_Success)
            return status;
        // Ownership moves along a chain: the copier takes the temporary stream, the internal
        // delegate takes the copier, and addToDatabase takes the delegate. Each failure frees only
        // the outermost object built so far.
        auto* copier = new (std::nothrow) CopierDelegate(temp);
        if (copier == nullptr) {
            LTIOStreamUtils::closeStream(temp);
            return LT_STS_MG3_OutOfMemory;
        }
        auto* delegate = new (std::nothrow) MG3MetadataInternalAdderDelegate(desc, copier, true);
        if (delegate == nullptr) {
            // The copier's destructor closes temp, so closing it here as well would do so twice.
            delete copier;
            return LT_STS_MG3_OutOfMemory;
        }
        return addToDatabase(desc, delegate);
    }
    case Action::MODIFY: {
        auto const& modify = static_cast<ModifyAction const&>(action);
        LTIOStreamInf* temp = nullptr;
        LT_STATUS const status = extractToTemp(desc, temp);
        if (status != LT_STS_Success)
            return status;
        // The old bytes are saved first, so if reading them fails the old packet is still in the
        // database.
        removeFromDatabase(desc);
        auto* delegate = new (std::nothrow)
            MG3MetadataInternalModifierDelegate(desc, &modify.getModifier(), false, temp, true);
        if (delegate == nullptr) {
            LTIOStreamUtils::closeStream(temp);
            return LT_STS_MG3_OutOfMemory;
        }
        return addToDatabase(desc, delegate);
    }
    case Action::REMOVE:
        return removeFromDatabase(desc);
    default:
        return LT_STS_MG3_MissingObject;
    }
}

LT_STATUS MG3MetadataSupport::removeFromDatabase(MG3MetadataDesc const& desc)
{
    DBObjectProxy* proxy = nullptr;
    mDatabase->findProxy(desc.setupType(), proxy);
    // The status of findProxy is not needed, since a null proxy already tells that the packet is
    // absent.
    if (proxy == nullptr || !mDatabase->removeProxy(proxy))
        return LT_STS_MG3_InvalidRequest;
    // Once removeProxy has taken the proxy out of the database, deleting it falls to this
    // function.
    delete proxy;
    return LT_STS_Success;
}

// Takes the delegate in every case and deletes it when no proxy could be made, so callers must not
// touch it afterwards. A null delegate is accepted and reported as out of memory, which lets
// callers pass a nothrow new directly.
LT_STATUS MG3MetadataSupport::addToDatabase(MG3MetadataDesc const& desc, DBIndirectStreamDelegate* delegate)
{
    if (delegate == nullptr)
        return LT_STS_MG3_OutOfMemory;
    if (mDatabase->addProxyByIndirectStream(nullptr, desc.setupType(), delegate) == nullptr) {
        delete delegate;
        return LT_STS_MG3_OutOfMemory;
    }
    return LT_STS_Success;
}

LT_STATUS MG3MetadataSupport::extractToTemp(MG3MetadataDesc const& desc, LTIOStreamInf*& temp) const
{
    temp = LTIOStreamUtils::openTempStream();
    if (temp == nullptr)
        return LT_STS_MG3_OutOfMemory;
    LT_STATUS status = extract(desc, *temp);
    if (status == LT_STS_Success)
        status = temp->seek(0, LTIO_SEEK_DIR_BEG);
    // After a failure temp refers to a closed stream, so the caller must neither use nor close it.
    if (status != LT_STS_Success)
        LTIOStreamUtils::closeStream(temp);
    return status;
}

} // namespace DororoDire
