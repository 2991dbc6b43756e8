// The output file of the JFIF and PNG writers.
#include "VellFormats/WriterOutput.h"

#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WriterOutput {

namespace {

[[noreturn]] void cannotCreate()
{
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Cannot create output file"),
                                         Vell::FormatCodecException::kInvalidParameter);
}

} // namespace

File::File(std::string const& path) : mPath(path), mFile(nullptr), mRegular(false), mKept(false)
{
    if (path.empty())
        cannotCreate();
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        cannotCreate();
    struct stat status {};
    int const flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        cannotCreate();
    }
    mRegular = S_ISREG(status.st_mode);
    mFile = ::fdopen(fd, "w+b");
    if (mFile == nullptr) {
        ::close(fd);
        if (mRegular)
            std::remove(path.c_str());
        cannotCreate();
    }
}

File::~File()
{
    if (mFile != nullptr)
        std::fclose(mFile);
    if (!mKept && mRegular)
        std::remove(mPath.c_str());
}

bool File::close()
{
    if (mFile == nullptr)
        return true;
    std::FILE* const file = mFile;
    mFile = nullptr;
    return std::fclose(file) == 0;
}

} // namespace WriterOutput
