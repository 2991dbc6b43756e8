// The state both file streams keep: a reading stream's descriptor and place in it, a writing
// stream's FILE*, and the path, mode and id of either.
#ifndef DORORODIRE_LT_IOFILECORE_H
#define DORORODIRE_LT_IOFILECORE_H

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

// A reading stream ("r" or "rb") and every duplicate made of it share one descriptor, opened by
// name at the first opening of any of them and closed with the last of them: the decoders open
// and close their streams around every decode, and all those openings read the file first opened,
// removed or renamed over as it may be since. Each opening compares that file's identity (size and
// modification time; Vell::FileStamp) with its identity at the first opening and answers
// LT_STS_UTIL_FileChanged when it differs. Each stream reads at its own position (pread), through
// a small buffer of its own.
//
// A writing stream opens the name with stdio at every opening and expects nothing of the file.
class LTIOFileCore {
public:
    LTIOFileCore();
    ~LTIOFileCore();
    LTIOFileCore(LTIOFileCore const&) = delete;
    LTIOFileCore& operator=(LTIOFileCore const&) = delete;

    // 145011 without a path or a mode; otherwise closes what was open and keeps copies. A reading
    // stream starts with a file of its own, not yet opened.
    LT_STATUS initialize(LTFileSpec const& spec, char const* mode);
    // Closes the stream and drops the mode and the id.
    void cleanup();

    // 145003 without a path or mode, 145012 when open. A file that cannot be opened answers
    // `cannotOpen`, or the system's errno when that is 0.
    LT_STATUS open(LT_STATUS cannotOpen);
    // A writing stream's FILE* is released even when fclose fails (1): it cannot be used again.
    LT_STATUS close();
    bool isOpen() const { return mReading ? mOpen : mFile != nullptr; }
    // After a read that reached the end.
    bool isEOF() const;

    // Bytes moved; with `whole`, a transfer cut short by an error (not by the end) moves none.
    unsigned int read(unsigned char* buffer, unsigned int count, bool whole);
    unsigned int write(unsigned char const* buffer, unsigned int count, bool whole);
    // 1 for a closed stream, another direction or a place before the file's start.
    LT_STATUS seek(long long offset, LTIOSeekDir dir);
    long long tell() const;

    // A duplicate reads the file its original reads.
    void shareFileOf(LTIOFileCore const& original);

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

    // A writing stream's open FILE*; null for a reading stream.
    FILE* file() const { return mFile; }
    char const* id() const { return mID != nullptr ? mID : ""; }

private:
    struct HeldFile;

    unsigned int readHeld(unsigned char* buffer, unsigned int count, bool whole);

    // Writing.
    FILE* mFile;
    LTIOStdioTransfer mTransfer;
    // Reading.
    bool mReading;
    std::shared_ptr<HeldFile> mHeld;
    bool mOpen;
    bool mAtEnd;
    long long mPosition;
    std::unique_ptr<unsigned char[]> mBuffer;
    long long mBufferStart;
    unsigned int mBufferFill;

    LTFileSpec mSpec;
    char* mMode;
    char* mID;
};

} // namespace DororoDire

#endif
