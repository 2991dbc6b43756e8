// The paging interfaces' shared parts: the batch operations of file-backed pagers.
#include "Vell/PagingSystemInterface.h"

namespace Vell {

TemporaryFilePagingSystemInterface::~TemporaryFilePagingSystemInterface() = default;

void FileBackedPagingSystemInterface::newBlocks(long long const& group, int rows, int columns, long long* blocks)
{
    int made = 0;
    try {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c, ++made)
                blocks[made] = newBlock(group, r, c);
    } catch (...) {
        deleteBlocks(group, blocks, made);
        throw;
    }
}

void FileBackedPagingSystemInterface::deleteBlocks(long long const& group, long long const* blocks, int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            deleteBlock(group, blocks[i]);
        } catch (VELLException* e) {
            delete e;
        }
    }
}

VELL_DEFINE_EXCEPTION(TemporaryFilePagingSystemException)

TemporaryFileRefusedException::TemporaryFileRefusedException(StringBuffer const& message, int systemError)
    : TemporaryFilePagingSystemException(message, kVolumeCreateFailed), mSystemError(systemError)
{
}

} // namespace Vell
