// Rewriting an MG3 file with edited metadata.
#include "mrsid/mg3_metadataTool.h"

#include "mrsid/lt_ioStreamWriter.h"
#include "mrsid/mg3_container.h"

#include <new>

namespace DororoDire {

// Rewrites an MG3 file by editing a copy of its packet database and writing that copy out.
// initialize() copies the database and creates the MG3MetadataSupport that lists the metadata
// packets; it must succeed before the other methods do any work. Edit requests are only queued in
// the support object, and execute() runs them on the copy and then writes it to the stream. Reads
// of metadata and file offsets go to the container, so they show the unedited file.
MG3MetadataTool::MG3MetadataTool(MG3Container const& container, LTIProgressDelegate* progress,
                                 LTIInterruptDelegate* interrupt)
    : MG3Tool(progress, interrupt), mContainer(container)
{
}

MG3MetadataTool::~MG3MetadataTool()
{
    delete mSupport;
    delete mDatabase;
}

namespace {

// An embedded generation-2 image is never serialised from its packet: once the container has
// loaded one, its copy is read from the file again, as it would have been before loading.
LT_STATUS copyEmbeddedImagesFromTheFile(MG3Container const& container, MG3PacketDB& database)
{
    // Only a container of this class offers the file stream needed here; for others the copied
    // database is left as it is.
    auto const* file = dynamic_cast<MG3FileSimpleContainer const*>(&container);
    if (file == nullptr)
        return LT_STS_Success;
    LTIOStreamReader<true> reader(file->getStream());
    for (DBObjectProxy* proxy : database.getRootProxies()) {
        auto const* embedded = dynamic_cast<MG3MG2Packet const*>(proxy->getObject());
        // The cast also gives null when the proxy has no object, so only loaded embedded images
        // get a new body.
        if (embedded == nullptr)
            continue;
        // The body covers the byte range from the start to the end offset: offsets 100 and 350
        // give 250 bytes from 100.
        auto* body = new (std::nothrow) DBObjectProxyImpStream(
            *proxy, reader, embedded->getStartOffset(), embedded->getEndOffset() - embedded->getStartOffset());
        if (body == nullptr)
            return LT_STS_MG3_OutOfMemory;
        proxy->setBody(body);
    }
    return LT_STS_Success;
}

} // namespace

LT_STATUS MG3MetadataTool::initialize()
{
    // Either pointer being set refuses the call, so a try that failed after the database was
    // copied cannot be repeated on the same tool.
    if (mDatabase != nullptr || mSupport != nullptr)
        return LT_STS_MG3_MissingObject;
    LT_STATUS status = mContainer.db_copyDatabase(mDatabase);
    if (status == LT_STS_Success)
        status = copyEmbeddedImagesFromTheFile(mContainer, *mDatabase);
    if (status != LT_STS_Success)
        return status;
    auto* support = new (std::nothrow) MG3MetadataSupport(&mContainer);
    if (support == nullptr)
        return LT_STS_MG3_OutOfMemory;
    status = support->initialize();
    if (status == LT_STS_Success)
        status = support->requestCopyAll(true);
    if (status != LT_STS_Success) {
        delete support;
        return status;
    }
    // Stored only after every step has succeeded, because the other methods take a non-null
    // mSupport to mean that the tool is ready.
    mSupport = support;
    return LT_STS_Success;
}

bool MG3MetadataTool::lookup(MG3MetadataDesc const& desc) const
{
    return mSupport != nullptr && mSupport->containedInNewList(desc);
}

LT_STATUS MG3MetadataTool::add(MG3MetadataDesc const& desc, MG3MetadataAdderDelegate& adder)
{
    return mSupport != nullptr ? mSupport->requestAdd(desc, adder) : LT_STS_MG3_MissingObject;
}

LT_STATUS MG3MetadataTool::modify(MG3MetadataDesc const& desc, MG3MetadataModifierDelegate& modifier)
{
    return mSupport != nullptr ? mSupport->requestModify(desc, modifier) : LT_STS_MG3_MissingObject;
}

LT_STATUS MG3MetadataTool::remove(MG3MetadataDesc const& desc)
{
    return mSupport != nullptr ? mSupport->requestRemove(desc) : LT_STS_MG3_MissingObject;
}

LT_STATUS MG3MetadataTool::extract(MG3MetadataDesc const& desc, LTIOStreamInf& stream) const
{
    return mSupport != nullptr ? mSupport->extract(desc, stream) : LT_STS_MG3_MissingObject;
}

std::vector<MG3MetadataDesc> const& MG3MetadataTool::getList() const
{
    // Gives the reference something to refer to before initialize() has succeeded. Afterwards it
    // refers to the live list, which later requests change.
    static std::vector<MG3MetadataDesc> const none;
    return mSupport != nullptr ? mSupport->getNewList() : none;
}

LT_STATUS MG3MetadataTool::execute(LTIOStreamInf& stream)
{
    if (mSupport == nullptr)
        return LT_STS_MG3_MissingObject;
    // The edits run before anything is written, so if one fails the stream is untouched, though
    // the database may already hold the earlier edits.
    LT_STATUS const status = mSupport->execute(mDatabase);
    if (status != LT_STS_Success)
        return status;
    mDatabase->setProgressDelegate(getProgressDelegate());
    mDatabase->setInterruptDelegate(getInterruptDelegate());
    LTIOStreamWriter<true> writer(stream);
    return mDatabase->write(writer);
}

LT_STATUS MG3MetadataTool::getFileOffset(MG3MetadataDesc const& desc, long long& offset, long long& length) const
{
    // The edited list is checked first, so a packet with a queued removal is refused although the
    // container still has it.
    if (!lookup(desc))
        return LT_STS_Failure;
    MG3Packet* packet = nullptr;
    LT_STATUS const status = mContainer.db_findSinglePacket(desc.setupType(), packet);
    if (status != LT_STS_Success)
        return status;
    auto const* metadata = dynamic_cast<MG3MetadataPacket const*>(packet);
    long long dataOffset = -1;
    long long dataLength = -1;
    // Both values start at -1, and offset and length are assigned only after all tests pass, so a
    // failure leaves the caller's variables unchanged.
    if (metadata == nullptr || !metadata->getDiskOffset(dataOffset, dataLength) || dataOffset <= 0 ||
        dataLength <= 0)
        return LT_STS_Failure;
    offset = dataOffset;
    length = dataLength;
    return LT_STS_Success;
}

LT_STATUS MG3MetadataTool::extractGeorefData(MG3Container const& container, unsigned int imageNumber, bool& found,
                                             MG3GeorefData& georef, MG3ColorSpace colorSpace)
{
    found = false;
    // A temporary tool does the work and frees its database copy on return; georef is filled
    // before that.
    MG3MetadataTool tool(container);
    LT_STATUS const status = tool.initialize();
    if (status != LT_STS_Success)
        return status;
    return tool.mSupport->extractGeorefData(imageNumber, found, georef, colorSpace);
}

} // namespace DororoDire
