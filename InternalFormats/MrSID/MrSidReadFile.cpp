// A MrSID file opened for reading.
#include "InternalFormats/MrSID/MrSidReadFile.h"

#include "InternalFormats/InternalFormatsMutex.h"
#include "InternalFormats/MrSID/MrSidReadFileFrame.h"
#include "Vell/FileIdentity.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_utilException.h"

#include <new>
#include <string>

namespace {

// The initialised front reader of the file, or null.
DororoDire::LTIImageStage* openReader(Vell::FileSpecifier const& spec)
{
    // Single-byte names are the bytes the system sees; others go through the session's run time.
    Vell::StringBuffer const& name = spec.string();
    Vell::StringBuffer path;
    if (name.type() != Vell::StringBuffer::kSingleByte && name.type() != Vell::StringBuffer::kAnsi) {
        try {
            Vell::StringBuffer::convertString(name, path, Vell::StringBuffer::kAnsi);
        } catch (Vell::VELLException* e) {
            // The exception is thrown as a pointer to a heap object, so the handler that catches
            // it has to delete it.
            delete e;
            return nullptr;
        }
    }
    std::string const text = Vell::singleByteText(path.isZero() ? name : path);
    if (text.empty())
        return nullptr;
    try {
        DororoDire::LTFileSpec file;
        file.setUTF8(text.c_str(), nullptr, nullptr);
        std::unique_ptr<DororoDire::MrSIDImageReader> reader(new DororoDire::MrSIDImageReader(
            file, false, DororoDire::MRSID_MEMORY_USAGE_DEFAULT, DororoDire::MRSID_STREAM_USAGE_CREATE));
        // Until release the unique_ptr owns the reader, so a failed initialise or an exception
        // frees it. A non-null result therefore means a reader that has been initialised.
        if (reader->initialize() != DororoDire::LT_STS_Success)
            return nullptr;
        return reader.release();
    } catch (DororoDire::LTUtilException const&) {
        return nullptr;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

} // namespace

MrSidReadFile::MrSidReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& spec,
                             CorrelationPropertySetIterator* set)
    : mCodec(codec), mFile(spec), mReader(), mSideFiles(set)
{
    mReader.reset(openReader(mFile));
}

MrSidReadFile::~MrSidReadFile() = default;

Vell::ImageFormatCodec const* MrSidReadFile::formatCodec() const { return &mCodec; }

Vell::FileSpecifier const* MrSidReadFile::fileName() const { return &mFile; }

int MrSidReadFile::numFilesInClosureSet() const { return 1; }

Vell::FileSpecifier MrSidReadFile::getClosureSetMember(int) const { return mFile; }

// Stays 1 even when no reader could be opened; the caller learns of that from the null that
// getFrame answers.
int MrSidReadFile::numFrames() const { return 1; }

Vell::ReadImageFileFrameInterface* MrSidReadFile::getFrame(int)
{
    // Held until the method returns, so the layout test and the whole frame constructor, side
    // files included, run under the lock.
    InternalFormats::AutoMutexLocker codecLock;
    MrSidReadFileFrame::Layout layout;
    // The frame's constructor throws for an image without a layout; testing here first turns that
    // case into a null answer.
    if (!mReader || !MrSidReadFileFrame::layoutOf(*mReader, layout))
        return nullptr;
    // The frame deletes the set it is given. Passing mSideFiles itself would leave a later
    // getFrame call with nothing to hand over.
    std::unique_ptr<CorrelationPropertySetIterator> copy(
        mSideFiles ? new CorrelationPropertySetIterator(*mSideFiles) : nullptr);
    return new MrSidReadFileFrame(mReader.get(), copy.release());
}
