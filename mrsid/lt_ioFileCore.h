// The state both stdio file streams keep: the FILE*, its path, mode and id, and the last transfer.
#ifndef DORORODIRE_LT_IOFILECORE_H
#define DORORODIRE_LT_IOFILECORE_H

#include "VellFormats/Correlation/SideFileAccess.h"
#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_ioStreamInf.h"
#include "mrsid/lt_status.h"
#include "mrsid/lt_utilException.h"

#include <cstdio>
#include <memory>
#include <new>

namespace DororoDire {

// C stdio needs a positioning call between output and input on one FILE*; every transfer goes
// through begin() so that the switch seeks by 0 first.
class LTIOStdioTransfer {
public:
    enum Operation { None = 1, Read = 2, Write = 3 };

    void begin(FILE* file, Operation op)
    {
        if ((op == Read && mLast == Write) || (op == Write && mLast == Read))
            std::fseek(file, 0, SEEK_CUR);
        mLast = op;
    }
    void seeked() { mLast = None; }

    // The stdio origin of a direction, or -1.
    static int origin(LTIOSeekDir dir)
    {
        switch (dir) {
        case LTIO_SEEK_DIR_BEG: return SEEK_SET;
        case LTIO_SEEK_DIR_CUR: return SEEK_CUR;
        case LTIO_SEEK_DIR_END: return SEEK_END;
        }
        return -1;
    }

private:
    Operation mLast = None;
};

// Owns the FILE* while open, and copies of the path, the mode and the id: "file://" and the path
// for an absolute path, the path itself otherwise.
//
// A reading stream is opened again by name for every decode, and what it reads there is placed by
// the header read at its first opening: it keeps the file's stamp (size and modification time)
// from that opening, and a later opening of it, or of a duplicate, that finds another stamp is
// refused, so that a file cut short or written over since gives an error rather than another
// image's bytes. A stream that writes keeps none.
class LTIOFileCore {
public:
    LTIOFileCore();
    ~LTIOFileCore();
    LTIOFileCore(LTIOFileCore const&) = delete;
    LTIOFileCore& operator=(LTIOFileCore const&) = delete;

    // 145011 without a path or a mode; otherwise closes what was open and keeps copies.
    LT_STATUS initialize(LTFileSpec const& spec, char const* mode);
    // Closes the file and drops the mode and the id.
    void cleanup();
    // The FILE* is released even when fclose fails (1): it cannot be used again.
    LT_STATUS close();

    // Takes the file just opened when it is the one first opened; otherwise closes it and answers
    // `changed`.
    LT_STATUS admit(FILE* file, LT_STATUS changed);

    // A duplicate expects the file its original first opened.
    void expectFileOf(LTIOFileCore const& original) { mOpened = original.mOpened; }

    // A new stream of class Stream with this path and mode, not open; null on failure.
    template <typename Stream>
    Stream* duplicateAs() const
    {
        std::unique_ptr<Stream> copy(new (std::nothrow) Stream);
        if (copy == nullptr || copy->initialize(mSpec, mMode) != LT_STS_Success)
            return nullptr;
        return copy.release();
    }

    // stream.initialize(specification, mode) for a native path; 145011 for a null argument.
    template <typename Stream>
    static LT_STATUS initializeFromPath(Stream& stream, char const* path, char const* mode)
    {
        if (path == nullptr || mode == nullptr)
            return LT_STS_StreamBadArgument;
        try {
            return stream.initialize(LTFileSpec(path), mode);
        } catch (LTUtilException const& e) {
            return e.getStatus();
        }
    }

    FILE* file() const { return mFile; }
    LTFileSpec const& spec() const { return mSpec; }
    char const* mode() const { return mMode; }
    char const* id() const { return mID != nullptr ? mID : ""; }
    LTIOStdioTransfer& transfer() { return mTransfer; }

private:
    FILE* mFile;
    LTIOStdioTransfer mTransfer;
    LTFileSpec mSpec;
    char* mMode;
    char* mID;
    // Size -1 until a reading stream's first opening.
    SideFile::FileStamp mOpened;
};

} // namespace DororoDire

#endif
