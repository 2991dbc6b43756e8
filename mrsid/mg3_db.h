// The lazy object database of MG3 files: type keys, objects, proxies that know where an object's
// bytes lie, and writing a database back out with patched packet lengths.
#ifndef DORORODIRE_MG3_DB_H
#define DORORODIRE_MG3_DB_H

#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_ioStreamReader.h"
#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/lt_status.h"
#include "mrsid/lti_delegates.h"

#include <vector>

namespace DororoDire {

// A node of an ordered tree. Owning nodes delete their children; a node removes itself from its
// parent when destroyed.
class MG3TreeNode {
public:
    class VisitorData {
    public:
        virtual LT_STATUS invoke(MG3TreeNode* node) = 0;

    protected:
        ~VisitorData() = default;
    };
    class VisitorDataConst {
    public:
        virtual LT_STATUS invoke(MG3TreeNode const* node) = 0;

    protected:
        ~VisitorDataConst() = default;
    };

    MG3TreeNode() = default;
    MG3TreeNode(MG3TreeNode const&) = delete;
    MG3TreeNode& operator=(MG3TreeNode const&) = delete;
    virtual ~MG3TreeNode();

    MG3TreeNode* addChildNode(MG3TreeNode* child);
    // Found anywhere below this node; the node is not deleted.
    bool removeNode(MG3TreeNode* node);
    unsigned int getNumNodes() const;
    // Pre-order; the first non-zero status stops the walk.
    LT_STATUS visitNodes(VisitorData* visitor);
    LT_STATUS visitNodesConst(VisitorDataConst* visitor) const;

    MG3TreeNode* getParent() const { return mParent; }
    std::vector<MG3TreeNode*> const& getChildren() const { return mChildren; }
    bool getOwnsChildren() const { return mOwnsChildren; }
    void setOwnsChildren(bool owns) { mOwnsChildren = owns; }

private:
    bool mOwnsChildren = true;
    std::vector<MG3TreeNode*> mChildren;
    MG3TreeNode* mParent = nullptr;
};

// The key that names a stored object's kind; it also reads and writes the header in front of the
// object's bytes.
class DBObjectType {
public:
    virtual ~DBObjectType() = default;
    virtual DBObjectType* createCopy() const = 0;
    virtual bool operator==(DBObjectType const& other) const = 0;
    virtual LT_STATUS readHeader(LTIOStreamReader<true>& reader, long long& dataLength) = 0;
    // Replaces the placeholder length at lengthOffset, then returns to where the stream was.
    virtual LT_STATUS rewriteHeader(LTIOStreamWriter<true>& writer, long long lengthOffset,
                                    long long dataLength) const = 0;
    // Writes a placeholder length and reports where it lies.
    virtual LT_STATUS writeHeader(LTIOStreamWriter<true>& writer, long long& lengthOffset) const = 0;

protected:
    DBObjectType() = default;
    DBObjectType(DBObjectType const&) = default;
    DBObjectType& operator=(DBObjectType const&) = default;
};

class DBObject : public MG3TreeNode {
public:
    // Keeps a copy of the type; throws LTUtilException(8) when it cannot be made.
    explicit DBObject(DBObjectType const& type);
    ~DBObject() override;

    DBObjectType const& getType() const { return *mType; }
    virtual bool operator==(DBObject const& other) const;
    virtual DBObject* createCopy() const = 0;
    virtual bool isContainer() const = 0;

private:
    DBObjectType* mType;
};

// Made for one read or write and deleted right after.
class DBObjectReader {
public:
    virtual LT_STATUS read(LTIOStreamReader<true>& reader, long long dataLength) = 0;
    virtual ~DBObjectReader() = default;
};

class DBObjectWriter {
public:
    virtual LT_STATUS write(LTIOStreamWriter<true>& writer) = 0;
    virtual ~DBObjectWriter() = default;
};

// Writes an object's data into a stream on demand.
class DBIndirectStreamDelegate {
public:
    virtual ~DBIndirectStreamDelegate() = default;
    virtual LT_STATUS invoke(LTIOStreamInf& stream) = 0;
    // A new delegate doing the same, or null when it cannot be copied.
    virtual DBIndirectStreamDelegate* clone() const { return nullptr; }
};

// Supplies a new object, owned by the caller, for a type on demand.
class DBIndirectObjectDelegate {
public:
    virtual ~DBIndirectObjectDelegate() = default;
    virtual LT_STATUS invoke(DBObjectType const& type, DBObject*& object) = 0;
    virtual DBIndirectObjectDelegate* clone() const { return nullptr; }
};

class DB;
class DBObjectProxy;

// Where a proxy's object comes from.
class DBObjectProxyImp {
public:
    explicit DBObjectProxyImp(DBObjectProxy& proxy) : mProxy(proxy) {}
    DBObjectProxyImp(DBObjectProxyImp const&) = delete;
    DBObjectProxyImp& operator=(DBObjectProxyImp const&) = delete;
    virtual ~DBObjectProxyImp() = default;

    // An equal body for another proxy; null when it cannot be made.
    virtual DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const = 0;
    // A new object the caller owns.
    virtual LT_STATUS loadObject(DBObject*& object) = 0;
    virtual DBObject* getObject() const { return nullptr; }
    virtual LT_STATUS writeData(LTIOStreamWriter<true>& writer, long long headerOffset) = 0;

    // Header, data, then the patched length.
    LT_STATUS write(LTIOStreamWriter<true>& writer);

protected:
    DBObjectProxy& mProxy;
};

class DBObjectProxyImpStream : public DBObjectProxyImp {
public:
    // A length of -1 runs to the stream's end.
    DBObjectProxyImpStream(DBObjectProxy& proxy, LTIOStreamReader<true>& reader, long long offset,
                           long long length);
    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    LT_STATUS loadObject(DBObject*& object) override;
    LT_STATUS writeData(LTIOStreamWriter<true>& writer, long long headerOffset) override;

    long long getDataOffset() const { return mOffset; }
    long long getDataLength() const { return mLength; }

private:
    LTIOStreamInf& mStream;
    long long mOffset;
    long long mLength;
};

class DBObjectProxyImpObject : public DBObjectProxyImp {
public:
    // Owns the object.
    DBObjectProxyImpObject(DBObjectProxy& proxy, DBObject* object);
    ~DBObjectProxyImpObject() override;
    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    LT_STATUS loadObject(DBObject*& object) override;
    DBObject* getObject() const override { return mObject; }
    LT_STATUS writeData(LTIOStreamWriter<true>& writer, long long headerOffset) override;

private:
    DBObject* mObject;
};

class DBObjectProxyImpIndirectObject : public DBObjectProxyImp {
public:
    // Owns the delegate.
    DBObjectProxyImpIndirectObject(DBObjectProxy& proxy, DBIndirectObjectDelegate* delegate);
    ~DBObjectProxyImpIndirectObject() override;
    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    LT_STATUS loadObject(DBObject*& object) override;
    LT_STATUS writeData(LTIOStreamWriter<true>& writer, long long headerOffset) override;

private:
    DBIndirectObjectDelegate* mDelegate;
};

class DBObjectProxyImpIndirectStream : public DBObjectProxyImp {
public:
    // Owns the delegate.
    DBObjectProxyImpIndirectStream(DBObjectProxy& proxy, DBIndirectStreamDelegate* delegate);
    ~DBObjectProxyImpIndirectStream() override;
    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    LT_STATUS loadObject(DBObject*& object) override;
    LT_STATUS writeData(LTIOStreamWriter<true>& writer, long long headerOffset) override;

private:
    DBIndirectStreamDelegate* mDelegate;
};

// One database entry: a type key and the body that yields its object. Child proxies are those of
// a container object's children.
class DBObjectProxy : public MG3TreeNode {
public:
    // Without a body; the database's add operations install one. Both throw LTUtilException(8)
    // when the type copy cannot be made.
    DBObjectProxy(DB& db, DBObjectType const& type);
    // For another database: a type copy and a copy of the body (none when that cannot be made).
    DBObjectProxy(DB& db, DBObjectProxy const& other);
    ~DBObjectProxy() override;

    virtual bool operator==(DBObjectProxy const& other) const;
    // The proxy keeps the object; callers never delete it.
    virtual LT_STATUS loadObject(DBObject*& object, bool recursive);

    DB& getDB() const { return mDB; }
    DBObjectType const& getType() const { return *mType; }
    DBObject* getObject() const { return mBody != nullptr ? mBody->getObject() : nullptr; }
    DBObjectProxyImp* getBody() const { return mBody; }
    // Takes ownership, deleting the previous body.
    void setBody(DBObjectProxyImp* body);
    LT_STATUS write(LTIOStreamWriter<true>& writer);
    LT_STATUS writeData(LTIOStreamWriter<true>& writer);
    bool removeChildProxy(DBObjectProxy* proxy) { return removeNode(proxy); }

private:
    DB& mDB;
    DBObjectType* mType;
    DBObjectProxyImp* mBody = nullptr;
};

typedef bool (*DBObjectTypeComparator)(DBObjectType const& search, DBObjectType const& candidate);

// A database of proxies in file order. Subclasses supply the type key and the object, reader and
// writer factories, each null for a type they do not know.
class DB {
public:
    DB() = default;
    DB(DB const&) = delete;
    DB& operator=(DB const&) = delete;
    virtual ~DB();

    virtual bool operator==(DB const& other) const;
    virtual LT_STATUS loadImage(LTIOStreamReader<true>& reader);
    virtual LT_STATUS write(LTIOStreamWriter<true>& writer) const;
    virtual DBObjectType* createObjectType() const = 0;
    virtual DBObject* createObject(DBObjectType const& type) const = 0;
    virtual DBObjectReader* createObjectReader(DBObject& object) const = 0;
    virtual DBObjectWriter* createObjectWriter(DBObject const& object) const = 0;

    LT_STATUS initialize() { return LT_STS_Success; }

    DBObjectProxy* addProxy(DBObjectProxy* parent, DBObjectProxy* proxy);
    DBObjectProxy* addProxyByStream(DBObjectProxy* parent, DBObjectType const& type, LTIOStreamReader<true>& reader,
                                    long long offset, long long length);
    // Takes the object; a container's children become child proxies.
    DBObjectProxy* addProxyByObject(DBObjectProxy* parent, DBObject* object);
    DBObjectProxy* addProxyByIndirectObject(DBObjectProxy* parent, DBObjectType const& type,
                                            DBIndirectObjectDelegate* delegate);
    DBObjectProxy* addProxyByIndirectStream(DBObjectProxy* parent, DBObjectType const& type,
                                            DBIndirectStreamDelegate* delegate);
    // Reads packet headers from the current position over `length` bytes, -1 meaning to the
    // stream's end, seeking over the data. A length that is negative (other than -1) or reaches
    // past the stream or past `length` ends the scan with 2005, and so does a packet past the
    // database's limit; proxies added before stay.
    LT_STATUS addProxiesByStream(DBObjectProxy* parent, LTIOStreamReader<true>& reader, long long length);
    LT_STATUS addProxiesByDB(DBObjectProxy* parent, DB const& other);
    // The proxy is not deleted.
    bool removeProxy(DBObjectProxy* proxy);

    // Null comparator: the search type's ==.
    LT_STATUS findAllProxies(DBObjectType const& type, std::vector<DBObjectProxy*>& list,
                             DBObjectTypeComparator comparator = nullptr) const;
    // Sets the proxy only for exactly one match.
    LT_STATUS findProxy(DBObjectType const& type, DBObjectProxy*& proxy,
                        DBObjectTypeComparator comparator = nullptr) const;
    LT_STATUS loadObject(DBObjectProxy* proxy, DBObject*& object, bool recursive);
    LT_STATUS loadObject(DBObjectType const& type, DBObject*& object);
    LT_STATUS loadAllObjects();
    unsigned int getNumObjects() const;
    std::vector<DBObjectProxy*> const& getRootProxies() const { return mRoots; }

    void setProgressDelegate(LTIProgressDelegate* delegate) { mProgress = delegate; }
    void setInterruptDelegate(LTIInterruptDelegate* delegate) { mInterrupt = delegate; }
    LTIProgressDelegate* getProgressDelegate() const { return mProgress; }
    LTIInterruptDelegate* getInterruptDelegate() const { return mInterrupt; }

    static bool sameTypes(DBObjectType const& search, DBObjectType const& candidate);

    // Scans accept at most this many packets in all. A packet header can be as small as three
    // bytes, so without a limit a file of zeros after its identifier is millions of packets; real
    // files hold a few per image.
    static constexpr unsigned long long kDefaultMaxScannedPackets = 1ull << 20;
    void setMaxScannedPackets(unsigned long long count) { mMaxScanned = count; }
    unsigned long long getMaxScannedPackets() const { return mMaxScanned; }

protected:
    // Grows whenever a proxy is added or removed, for indexes kept beside the proxies.
    unsigned long long getChangeCount() const { return mChanges; }

private:
    std::vector<DBObjectProxy*> mRoots;
    unsigned long long mChanges = 0;
    unsigned long long mScanned = 0;
    unsigned long long mMaxScanned = kDefaultMaxScannedPackets;
    LTIProgressDelegate* mProgress = nullptr;
    LTIInterruptDelegate* mInterrupt = nullptr;
};

} // namespace DororoDire

#endif
