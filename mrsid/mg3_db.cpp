// The lazy object database of MG3 files: scanning headers, loading on demand, writing back.
#include "mrsid/mg3_db.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"

#include <algorithm>
#include <climits>
#include <new>

namespace DororoDire {

// ---------------------------------------------------------------------------------------------
// MG3TreeNode

MG3TreeNode::~MG3TreeNode()
{
    // The list is moved out and each child's parent link is cleared before the child is deleted.
    // Otherwise the child's own destructor would call removeNode() on this node and alter the list
    // during the walk. Children that are not owned are only unlinked.
    std::vector<MG3TreeNode*> children;
    children.swap(mChildren);
    for (MG3TreeNode* child : children) {
        child->mParent = nullptr;
        if (mOwnsChildren)
            delete child;
    }
    // The parent must forget this node, or its list would keep a dangling pointer.
    if (mParent != nullptr)
        mParent->removeNode(this);
}

// Returns this node, not the child. The child is not detached from an earlier parent and
// duplicates are not checked, so a caller that moves a node removes it from its old parent first.
MG3TreeNode* MG3TreeNode::addChildNode(MG3TreeNode* child)
{
    mChildren.push_back(child);
    child->mParent = this;
    return this;
}

// Looks among the direct children first, then depth first through their subtrees. The node is only
// unlinked, never deleted, so it and its own subtree are the caller's concern afterwards.
bool MG3TreeNode::removeNode(MG3TreeNode* node)
{
    auto it = std::find(mChildren.begin(), mChildren.end(), node);
    if (it != mChildren.end()) {
        mChildren.erase(it);
        node->mParent = nullptr;
        return true;
    }
    for (MG3TreeNode* child : mChildren)
        if (child->removeNode(node))
            return true;
    return false;
}

// Counts this node as well: a leaf gives 1, a node with two leaves gives 3.
unsigned int MG3TreeNode::getNumNodes() const
{
    unsigned int count = 1;
    for (MG3TreeNode const* child : mChildren)
        count += child->getNumNodes();
    return count;
}

// Visits a node before its children, and the first status other than success ends the whole walk
// and is returned. The size is read again at each step, so a visitor may append children, which
// are then visited too.
LT_STATUS MG3TreeNode::visitNodes(VisitorData* visitor)
{
    LT_STATUS status = visitor->invoke(this);
    for (size_t i = 0; status == LT_STS_Success && i < mChildren.size(); ++i)
        status = mChildren[i]->visitNodes(visitor);
    return status;
}

LT_STATUS MG3TreeNode::visitNodesConst(VisitorDataConst* visitor) const
{
    LT_STATUS status = visitor->invoke(this);
    for (size_t i = 0; status == LT_STS_Success && i < mChildren.size(); ++i)
        status = mChildren[i]->visitNodesConst(visitor);
    return status;
}

// ---------------------------------------------------------------------------------------------
// DBObject

namespace {

// Turns a null copy into an exception, so the constructors that use it in their initialiser lists
// never finish with a null type. Callers that report by null or status have to catch it.
DBObjectType* copyType(DBObjectType const& type)
{
    DBObjectType* copy = type.createCopy();
    if (copy == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return copy;
}

} // namespace

// The object keeps its own copy of the type, so the caller may delete the one it passed.
DBObject::DBObject(DBObjectType const& type) : mType(copyType(type)) {}

DBObject::~DBObject()
{
    delete mType;
}

// Compares the types alone; nothing of the contents takes part.
bool DBObject::operator==(DBObject const& other) const
{
    return *mType == *other.mType;
}

// ---------------------------------------------------------------------------------------------
// Proxy bodies

LT_STATUS DBObjectProxyImp::write(LTIOStreamWriter<true>& writer)
{
    // The data length is unknown until the data is written, so the header goes out first,
    // writeHeader() reports where its length field lies, and rewriteHeader() fills it in at the
    // end.
    long long const headerOffset = writer.tell();
    if (headerOffset < 0)
        return LT_STS_MG3_ShortWrite;
    long long lengthOffset = 0;
    LT_STATUS status = mProxy.getType().writeHeader(writer, lengthOffset);
    if (status != LT_STS_Success)
        return status;
    long long const dataStart = writer.tell();
    if (dataStart < 0)
        return LT_STS_MG3_ShortWrite;
    status = writeData(writer, headerOffset);
    if (status != LT_STS_Success)
        return status;
    long long const dataEnd = writer.tell();
    if (dataEnd < 0)
        return LT_STS_MG3_ShortWrite;
    // The length leaves the header out but includes whatever writeData() wrote, nested children
    // among it. With data starting at 120 and ending at 170 it is 50.
    return mProxy.getType().rewriteHeader(writer, lengthOffset, dataEnd - dataStart);
}

namespace {

// Builds the object for a proxy's type and reads `length` bytes of it from the reader's position.
LT_STATUS readObject(DBObjectProxy& proxy, LTIOStreamReader<true>& reader, long long length, DBObject*& object)
{
    DB& db = proxy.getDB();
    DBObject* made = db.createObject(proxy.getType());
    if (made == nullptr)
        return LT_STS_MG3_MissingObject;
    // The reader is a helper for this one read and is deleted before its status is examined, so
    // both outcomes release it. On failure the half-read object is deleted and the caller's
    // pointer is not touched.
    DBObjectReader* objectReader = db.createObjectReader(*made);
    if (objectReader == nullptr) {
        delete made;
        return LT_STS_MG3_MissingObject;
    }
    LT_STATUS const status = objectReader->read(reader, length);
    delete objectReader;
    if (status != LT_STS_Success) {
        delete made;
        return status;
    }
    object = made;
    return LT_STS_Success;
}

} // namespace

// Keeps the reader's stream by reference, not the reader, so a temporary reader will do but the
// stream must outlive this body. A negative length means that the data runs to the end of the
// stream.
DBObjectProxyImpStream::DBObjectProxyImpStream(DBObjectProxy& proxy, LTIOStreamReader<true>& reader,
                                               long long offset, long long length)
    : DBObjectProxyImp(proxy), mStream(reader.getStream()), mOffset(offset), mLength(length)
{
}

// The copy reads from the same stream at the same place, so the two bodies share one stream
// position. The local reader serves only to pass the stream to the constructor.
DBObjectProxyImp* DBObjectProxyImpStream::newCopy(DBObjectProxy& proxy) const
{
    LTIOStreamReader<true> reader(mStream);
    return new (std::nothrow) DBObjectProxyImpStream(proxy, reader, mOffset, mLength);
}

LT_STATUS DBObjectProxyImpStream::loadObject(DBObject*& object)
{
    // Loading moves a stream that others share, perhaps in the middle of their own work, so its
    // position is saved here and put back below on success and failure alike.
    long long const saved = mStream.tell();
    if (saved < 0)
        return LT_STS_MG3_NoPosition;
    LT_STATUS status = mStream.seek(mOffset, LTIO_SEEK_DIR_BEG);
    if (status != LT_STS_Success)
        return status;
    LTIOStreamReader<true> reader(mStream);
    DBObject* made = nullptr;
    status = readObject(mProxy, reader, mLength, made);
    // A container's children follow its own data. They become proxies of their own here, with only
    // their headers read, which is why they cannot be found before the container is loaded.
    if (status == LT_STS_Success && made->isContainer()) {
        long long const now = mStream.tell();
        if (now < 0) {
            status = LT_STS_MG3_ShortRead;
        } else {
            // What the object's reader used is taken off the stored length: with offset 40, length
            // 100 and the stream now at 60, 80 bytes are left for children.
            long long const remaining = mLength < 0 ? -1 : mLength - (now - mOffset);
            // An unknown or overrun remainder is passed as 0, a bounded scan that adds nothing. A
            // negative length would make the scan unbounded and run on past this container to the
            // end of the stream.
            status = mProxy.getDB().addProxiesByStream(&mProxy, reader, remaining < 0 ? 0 : remaining);
        }
    }
    LT_STATUS const back = mStream.seek(saved, LTIO_SEEK_DIR_BEG);
    // An earlier error is kept; the status of the seek back counts only when everything before it
    // succeeded.
    if (status == LT_STS_Success)
        status = back;
    if (status != LT_STS_Success) {
        delete made;
        return status;
    }
    object = made;
    return LT_STS_Success;
}

// Copies the stored bytes without building the object, so an entry that was never loaded is
// written back byte for byte, with any children that lie inside its range.
LT_STATUS DBObjectProxyImpStream::writeData(LTIOStreamWriter<true>& writer, long long)
{
    // Writing can happen while the source stream is closed, so it is opened for the copy and
    // closed again. A stream found open gets its old position back instead.
    bool const wasOpen = mStream.isOpen();
    long long saved = 0;
    if (wasOpen) {
        saved = mStream.tell();
        if (saved < 0)
            return LT_STS_MG3_NoPosition;
    } else {
        LT_STATUS const status = mStream.open();
        if (status != LT_STS_Success)
            return status;
    }
    LT_STATUS status = mStream.seek(mOffset, LTIO_SEEK_DIR_BEG);
    // For an open-ended entry LLONG_MAX stands for everything up to the end of the source.
    if (status == LT_STS_Success)
        status = LTIOStreamUtils::copyStream(writer.getStream(), mStream, mLength < 0 ? LLONG_MAX : mLength);
    if (wasOpen)
        mStream.seek(saved, LTIO_SEEK_DIR_BEG);
    else
        mStream.close();
    return status;
}

// Takes the object over; it lives until this body is replaced or its proxy is deleted.
DBObjectProxyImpObject::DBObjectProxyImpObject(DBObjectProxy& proxy, DBObject* object)
    : DBObjectProxyImp(proxy), mObject(object)
{
}

DBObjectProxyImpObject::~DBObjectProxyImpObject()
{
    delete mObject;
}

DBObjectProxyImp* DBObjectProxyImpObject::newCopy(DBObjectProxy& proxy) const
{
    // A failed copy of any kind becomes null, because this is called from a proxy's constructor,
    // and addProxiesByDB() detects the failure by the missing body.
    DBObject* copy = nullptr;
    try {
        copy = mObject->createCopy();
    } catch (LTUtilException const&) {
        return nullptr;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    if (copy == nullptr)
        return nullptr;
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpObject(proxy, copy);
    if (body == nullptr)
        delete copy;
    return body;
}

LT_STATUS DBObjectProxyImpObject::loadObject(DBObject*& object)
{
    // The object stays owned by this body, whereas the other bodies hand over a new one.
    // DBObjectProxy::loadObject() therefore asks getObject() first and does not wrap this object
    // in a second body.
    object = mObject;
    return LT_STS_Success;
}

LT_STATUS DBObjectProxyImpObject::writeData(LTIOStreamWriter<true>& writer, long long)
{
    DB& db = mProxy.getDB();
    DBObjectWriter* objectWriter = db.createObjectWriter(*mObject);
    if (objectWriter == nullptr)
        return LT_STS_MG3_MissingObject;
    LT_STATUS status = objectWriter->write(writer);
    delete objectWriter;
    if (status != LT_STS_Success || !mObject->isContainer())
        return status;
    // Children are written from the proxies, each with its own header and in its own way, so those
    // not loaded yet are copied from their source. They fall inside the length that write()
    // computes for this container.
    for (MG3TreeNode* child : mProxy.getChildren()) {
        status = static_cast<DBObjectProxy*>(child)->write(writer);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

DBObjectProxyImpIndirectObject::DBObjectProxyImpIndirectObject(DBObjectProxy& proxy,
                                                               DBIndirectObjectDelegate* delegate)
    : DBObjectProxyImp(proxy), mDelegate(delegate)
{
}

DBObjectProxyImpIndirectObject::~DBObjectProxyImpIndirectObject()
{
    delete mDelegate;
}

DBObjectProxyImp* DBObjectProxyImpIndirectObject::newCopy(DBObjectProxy& proxy) const
{
    // The delegate is owned, so a copy needs a delegate of its own.
    DBIndirectObjectDelegate* copy = mDelegate->clone();
    if (copy == nullptr)
        return nullptr;
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpIndirectObject(proxy, copy);
    if (body == nullptr)
        delete copy;
    return body;
}

LT_STATUS DBObjectProxyImpIndirectObject::loadObject(DBObject*& object)
{
    // Cleared so that a delegate that succeeds without making an object leaves null, which
    // DBObjectProxy::loadObject() reports as a missing object. An object that is made passes to
    // the caller.
    object = nullptr;
    return mDelegate->invoke(mProxy.getType(), object);
}

LT_STATUS DBObjectProxyImpIndirectObject::writeData(LTIOStreamWriter<true>& writer, long long)
{
    // The delegate makes an object just for this write, and it is deleted on each path after that.
    // The proxy keeps its delegate body and stays unloaded.
    DBObject* object = nullptr;
    LT_STATUS status = mDelegate->invoke(mProxy.getType(), object);
    if (status != LT_STS_Success)
        return status;
    if (object == nullptr)
        return LT_STS_MG3_MissingObject;
    DBObjectWriter* objectWriter = mProxy.getDB().createObjectWriter(*object);
    if (objectWriter == nullptr) {
        delete object;
        return LT_STS_MG3_MissingObject;
    }
    status = objectWriter->write(writer);
    delete objectWriter;
    delete object;
    return status;
}

DBObjectProxyImpIndirectStream::DBObjectProxyImpIndirectStream(DBObjectProxy& proxy,
                                                               DBIndirectStreamDelegate* delegate)
    : DBObjectProxyImp(proxy), mDelegate(delegate)
{
}

DBObjectProxyImpIndirectStream::~DBObjectProxyImpIndirectStream()
{
    delete mDelegate;
}

DBObjectProxyImp* DBObjectProxyImpIndirectStream::newCopy(DBObjectProxy& proxy) const
{
    DBIndirectStreamDelegate* copy = mDelegate->clone();
    if (copy == nullptr)
        return nullptr;
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpIndirectStream(proxy, copy);
    if (body == nullptr)
        delete copy;
    return body;
}

LT_STATUS DBObjectProxyImpIndirectStream::loadObject(DBObject*& object)
{
    // The delegate can only write bytes, so they go to a temporary stream and are parsed back into
    // an object from there.
    LTIOStreamInf* temp = LTIOStreamUtils::openTempStream();
    if (temp == nullptr)
        return LT_STS_MG3_OutOfMemory;
    LT_STATUS status = mDelegate->invoke(*temp);
    if (status == LT_STS_Success) {
        // The position after the delegate's writing is taken as the data length, so the delegate
        // must leave the stream at the end of what it wrote. It is asked for before rewinding.
        long long const length = temp->tell();
        if (length < 0 || temp->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success) {
            status = LT_STS_MG3_ShortWrite;
        } else {
            LTIOStreamReader<true> reader(*temp);
            status = readObject(mProxy, reader, length, object);
        }
    }
    LTIOStreamUtils::closeStream(temp);
    return status;
}

LT_STATUS DBObjectProxyImpIndirectStream::writeData(LTIOStreamWriter<true>& writer, long long)
{
    // The bytes go straight to the output, with no temporary stream and no object built.
    return mDelegate->invoke(writer.getStream());
}

// ---------------------------------------------------------------------------------------------
// DBObjectProxy

DBObjectProxy::DBObjectProxy(DB& db, DBObjectType const& type) : mDB(db), mType(copyType(type)) {}

// Copies the type and the body for use in another database, but no child proxies. The body is null
// when it could not be copied or the source had none, so the creator has to check getBody().
DBObjectProxy::DBObjectProxy(DB& db, DBObjectProxy const& other)
    : mDB(db), mType(copyType(*other.mType)),
      mBody(other.mBody != nullptr ? other.mBody->newCopy(*this) : nullptr)
{
}

DBObjectProxy::~DBObjectProxy()
{
    delete mBody;
    delete mType;
}

bool DBObjectProxy::operator==(DBObjectProxy const& other) const
{
    // Compares objects and loads nothing. When either side has no object the result is false, so
    // such a proxy does not even equal itself.
    DBObject const* mine = getObject();
    DBObject const* theirs = other.getObject();
    return mine != nullptr && theirs != nullptr && *mine == *theirs;
}

void DBObjectProxy::setBody(DBObjectProxyImp* body)
{
    // Without this test, setting the current body again would delete it and keep a dangling
    // pointer.
    if (body == mBody)
        return;
    delete mBody;
    mBody = body;
}

LT_STATUS DBObjectProxy::loadObject(DBObject*& object, bool recursive)
{
    if (mBody == nullptr)
        return LT_STS_MG3_MissingObject;
    // The first load replaces the lazy body with one that holds the object, so later calls return
    // the same object and do not touch the source again. The proxy keeps ownership; callers must
    // not delete the result.
    DBObject* loaded = mBody->getObject();
    if (loaded == nullptr) {
        LT_STATUS const status = mBody->loadObject(loaded);
        if (status != LT_STS_Success)
            return status;
        if (loaded == nullptr)
            return LT_STS_MG3_MissingObject;
        DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpObject(*this, loaded);
        if (body == nullptr) {
            delete loaded;
            return LT_STS_MG3_OutOfMemory;
        }
        setBody(body);
    }
    if (recursive) {
        // Has to follow the load above, because loading a container from a stream is what adds its
        // child proxies.
        for (MG3TreeNode* node : getChildren()) {
            DBObject* child = nullptr;
            LT_STATUS const status = static_cast<DBObjectProxy*>(node)->loadObject(child, true);
            if (status != LT_STS_Success)
                return status;
            // A repeated recursive load finds the child already attached and leaves it. A child
            // under another parent is removed there first, since addChildNode() does not do so.
            if (child->getParent() != loaded) {
                if (child->getParent() != nullptr)
                    child->getParent()->removeNode(child);
                loaded->addChildNode(child);
            }
        }
        // Each child object belongs to the body of its own proxy, so the parent object must not
        // delete it as well.
        loaded->setOwnsChildren(false);
    }
    object = loaded;
    return LT_STS_Success;
}

LT_STATUS DBObjectProxy::write(LTIOStreamWriter<true>& writer)
{
    if (mBody == nullptr)
        return LT_STS_MG3_MissingObject;
    return mBody->write(writer);
}

LT_STATUS DBObjectProxy::writeData(LTIOStreamWriter<true>& writer)
{
    if (mBody == nullptr)
        return LT_STS_MG3_MissingObject;
    // Writes the data alone, without a header, so 0 is passed as the header's offset.
    return mBody->writeData(writer, 0);
}

// ---------------------------------------------------------------------------------------------
// DB

DB::~DB()
{
    // The roots are moved to a local list first, so mRoots is already empty while the proxies are
    // being deleted.
    std::vector<DBObjectProxy*> roots;
    roots.swap(mRoots);
    for (DBObjectProxy* proxy : roots)
        delete proxy;
}

// Compares root by root in stored order, so the same entries in another order are unequal, as are
// roots whose objects have not been loaded.
bool DB::operator==(DB const& other) const
{
    if (mRoots.size() != other.mRoots.size())
        return false;
    for (size_t i = 0; i < mRoots.size(); ++i)
        if (!(*mRoots[i] == *other.mRoots[i]))
            return false;
    return true;
}

LT_STATUS DB::loadImage(LTIOStreamReader<true>& reader)
{
    // Scans from the reader's current position to the end of the stream; the null parent makes
    // each entry found a root.
    return addProxiesByStream(nullptr, reader, -1);
}

DBObjectProxy* DB::addProxy(DBObjectProxy* parent, DBObjectProxy* proxy)
{
    // Counts changes to the set of proxies; removeProxy() raises it too.
    ++mChanges;
    if (parent != nullptr)
        parent->addChildNode(proxy);
    else
        mRoots.push_back(proxy);
    return proxy;
}

namespace {

// A proxy for the type without a body, or null when it cannot be made.
DBObjectProxy* newProxy(DB& db, DBObjectType const& type)
{
    // The proxy's constructor throws when its type cannot be copied. The callers report by null,
    // so the exceptions end here.
    try {
        return new DBObjectProxy(db, type);
    } catch (LTUtilException const&) {
        return nullptr;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

} // namespace

DBObjectProxy* DB::addProxyByStream(DBObjectProxy* parent, DBObjectType const& type, LTIOStreamReader<true>& reader,
                                    long long offset, long long length)
{
    // The proxy is linked into the tree only after it has its body, so a failure can delete it
    // without undoing anything. The type is copied, and the caller keeps its own.
    DBObjectProxy* proxy = newProxy(*this, type);
    if (proxy == nullptr)
        return nullptr;
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpStream(*proxy, reader, offset, length);
    if (body == nullptr) {
        delete proxy;
        return nullptr;
    }
    proxy->setBody(body);
    return addProxy(parent, proxy);
}

DBObjectProxy* DB::addProxyByObject(DBObjectProxy* parent, DBObject* object)
{
    DBObjectProxy* proxy = newProxy(*this, object->getType());
    if (proxy == nullptr)
        return nullptr;
    // Until this body exists the object is still the caller's, so the failure path below frees
    // only the proxy.
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpObject(*proxy, object);
    if (body == nullptr) {
        delete proxy;
        return nullptr;
    }
    proxy->setBody(body);
    addProxy(parent, proxy);
    if (object->isContainer()) {
        // Each child object gets a proxy whose body owns it, so the container object has to give
        // up ownership first or the children would be deleted twice.
        object->setOwnsChildren(false);
        for (MG3TreeNode* child : object->getChildren())
            if (auto* childObject = dynamic_cast<DBObject*>(child))
                if (addProxyByObject(proxy, childObject) == nullptr)
                    return nullptr;
    }
    return proxy;
}

DBObjectProxy* DB::addProxyByIndirectObject(DBObjectProxy* parent, DBObjectType const& type,
                                            DBIndirectObjectDelegate* delegate)
{
    DBObjectProxy* proxy = newProxy(*this, type);
    if (proxy == nullptr)
        return nullptr;
    // The body takes the delegate over. When null is returned the delegate still belongs to the
    // caller.
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpIndirectObject(*proxy, delegate);
    if (body == nullptr) {
        delete proxy;
        return nullptr;
    }
    proxy->setBody(body);
    return addProxy(parent, proxy);
}

DBObjectProxy* DB::addProxyByIndirectStream(DBObjectProxy* parent, DBObjectType const& type,
                                            DBIndirectStreamDelegate* delegate)
{
    DBObjectProxy* proxy = newProxy(*this, type);
    if (proxy == nullptr)
        return nullptr;
    // As with an indirect object, the delegate is taken over on success and stays the caller's
    // when null is returned.
    DBObjectProxyImp* body = new (std::nothrow) DBObjectProxyImpIndirectStream(*proxy, delegate);
    if (body == nullptr) {
        delete proxy;
        return nullptr;
    }
    proxy->setBody(body);
    return addProxy(parent, proxy);
}

LT_STATUS DB::addProxiesByStream(DBObjectProxy* parent, LTIOStreamReader<true>& reader, long long length)
{
    // Walks from header to header, makes a proxy for each and skips its data. A negative length
    // scans to the end of the stream; any other must be used up exactly by whole entries.
    LTIOStreamInf& stream = reader.getStream();
    long long const end = LTIOStreamUtils::getEndPos(stream);
    long long position = stream.tell();
    if (end < 0 || position < 0)
        return stream.getLastError();
    // A bounded scan ends after exactly its bytes; an unbounded one at the stream's end.
    auto atEnd = [&]() { return length >= 0 ? length == 0 : position >= end; };
    while (!atEnd()) {
        long long const start = position;
        DBObjectType* type = createObjectType();
        if (type == nullptr)
            return LT_STS_MG3_OutOfMemory;
        long long dataLength = 0;
        LT_STATUS status = type->readHeader(reader, dataLength);
        long long const dataOffset = status == LT_STS_Success ? stream.tell() : 0;
        if (status == LT_STS_Success && dataOffset < 0)
            status = stream.getLastError();
        if (status == LT_STS_Success) {
            // Every length moves forward and stays inside the stream and the enclosing scan, so
            // no header is read twice and no seek lands outside the data.
            long long const available = end - dataOffset;
            // A length of -1 stands for all that is left: with the end at 500 and data at 120 the
            // span is 380. In a scan with 100 bytes left, an entry starting at 200 with data at
            // 220 and a span of 90 needs 110 and is refused.
            long long const span = dataLength == -1 ? available : dataLength;
            if (span < 0 || span > available || (length >= 0 && dataOffset - start + span > length))
                status = LT_STS_MG3_InvalidPacket;
        }
        // The counter is a member and not a local, so the nested scans made when containers are
        // loaded count towards the same limit.
        if (status == LT_STS_Success && mScanned >= mMaxScanned)
            status = LT_STS_MG3_InvalidPacket;
        if (status == LT_STS_Success && addProxyByStream(parent, *type, reader, dataOffset, dataLength) == nullptr)
            status = LT_STS_MG3_OutOfMemory;
        if (status == LT_STS_Success)
            ++mScanned;
        // The proxy holds its own copy of the type, so this one is freed on success and failure
        // alike, before the status is examined.
        delete type;
        if (status != LT_STS_Success)
            return status;
        // The stream stands at the start of the data after the header was read, so seeking by the
        // data length from there reaches the next header.
        status = dataLength == -1 ? stream.seek(0, LTIO_SEEK_DIR_END) : stream.seek(dataLength, LTIO_SEEK_DIR_CUR);
        if (status != LT_STS_Success)
            return status;
        position = stream.tell();
        if (position < 0)
            return stream.getLastError();
        // Header and data both count: an entry from 200 to 310 takes off 110. The check on the
        // span above keeps the remainder from going below zero, so the loop can end on exactly 0.
        if (length >= 0)
            length -= position - start;
    }
    return LT_STS_Success;
}

LT_STATUS DB::addProxiesByDB(DBObjectProxy* parent, DB const& other)
{
    for (DBObjectProxy const* source : other.mRoots) {
        DBObjectProxy* proxy = nullptr;
        try {
            proxy = new DBObjectProxy(*this, *source);
        } catch (LTUtilException const&) {
            return LT_STS_MG3_OutOfMemory;
        } catch (std::bad_alloc const&) {
            return LT_STS_MG3_OutOfMemory;
        }
        // A proxy without a body could never be loaded or written, so it is dropped and the copy
        // ends here. Roots added before it stay in this database.
        if (proxy->getBody() == nullptr) {
            delete proxy;
            return LT_STS_MG3_OutOfMemory;
        }
        addProxy(parent, proxy);
    }
    return LT_STS_Success;
}

bool DB::removeProxy(DBObjectProxy* proxy)
{
    // Raised even when the proxy turns out not to be in the tree.
    ++mChanges;
    auto it = std::find(mRoots.begin(), mRoots.end(), proxy);
    if (it != mRoots.end()) {
        // Only the entry in the list goes; the proxy is not deleted, so the caller has to take
        // care of it.
        mRoots.erase(it);
        return true;
    }
    for (DBObjectProxy* root : mRoots)
        if (root->removeChildProxy(proxy))
            return true;
    return false;
}

bool DB::sameTypes(DBObjectType const& search, DBObjectType const& candidate)
{
    return search == candidate;
}

namespace {

void collect(DBObjectProxy* proxy, DBObjectType const& type, DBObjectTypeComparator comparator,
             std::vector<DBObjectProxy*>& list)
{
    // The wanted type is the comparator's first argument and the candidate its second, an order a
    // comparator that treats them differently depends on. Parents are listed before their
    // children.
    if (comparator(type, proxy->getType()))
        list.push_back(proxy);
    for (MG3TreeNode* child : proxy->getChildren())
        collect(static_cast<DBObjectProxy*>(child), type, comparator, list);
}

} // namespace

LT_STATUS DB::findAllProxies(DBObjectType const& type, std::vector<DBObjectProxy*>& list,
                             DBObjectTypeComparator comparator) const
{
    // Matches are appended and list is not cleared first. Nothing is loaded, so entries inside a
    // container that has not been loaded are not found.
    if (comparator == nullptr)
        comparator = &DB::sameTypes;
    for (DBObjectProxy* root : mRoots)
        collect(root, type, comparator, list);
    return LT_STS_Success;
}

LT_STATUS DB::findProxy(DBObjectType const& type, DBObjectProxy*& proxy, DBObjectTypeComparator comparator) const
{
    std::vector<DBObjectProxy*> found;
    findAllProxies(type, found, comparator);
    // No match and several matches both give null with a success status, so the caller has to test
    // the pointer.
    proxy = found.size() == 1 ? found.front() : nullptr;
    return LT_STS_Success;
}

LT_STATUS DB::loadObject(DBObjectProxy* proxy, DBObject*& object, bool recursive)
{
    object = nullptr;
    return proxy->loadObject(object, recursive);
}

LT_STATUS DB::loadObject(DBObjectType const& type, DBObject*& object)
{
    DBObjectProxy* proxy = nullptr;
    findProxy(type, proxy);
    // Without exactly one match this succeeds and leaves object as the caller passed it, so
    // callers should start from null.
    if (proxy == nullptr)
        return LT_STS_Success;
    return loadObject(proxy, object, false);
}

LT_STATUS DB::loadAllObjects()
{
    // Stops at the first root that fails; what was loaded before it stays loaded.
    for (DBObjectProxy* root : mRoots) {
        DBObject* object = nullptr;
        LT_STATUS const status = root->loadObject(object, true);
        if (status != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

unsigned int DB::getNumObjects() const
{
    // Counts proxies, loaded or not. The number can grow when a container is loaded and its
    // children become proxies.
    unsigned int count = 0;
    for (DBObjectProxy const* root : mRoots)
        count += root->getNumNodes();
    return count;
}

LT_STATUS DB::write(LTIOStreamWriter<true>& writer) const
{
    size_t const count = mRoots.size();
    for (size_t i = 0; i < count; ++i) {
        LT_STATUS status = mRoots[i]->write(writer);
        if (status != LT_STS_Success)
            return status;
        // Reports the share before the current root: four roots give 0, 0.25, 0.5 and 0.75, and
        // the call after the loop gives 1. With no roots the loop does not run, so there is no
        // division by zero.
        if (mProgress != nullptr)
            mProgress->reportProgress(static_cast<float>(i) / static_cast<float>(count));
        // Asked between roots only, so an interruption leaves whole entries in the output, each
        // with its length filled in.
        if (mInterrupt != nullptr) {
            status = mInterrupt->checkInterrupt();
            if (status != LT_STS_Success)
                return status;
        }
    }
    if (mProgress != nullptr)
        mProgress->reportProgress(1.0f);
    return LT_STS_Success;
}

} // namespace DororoDire
