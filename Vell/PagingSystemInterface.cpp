#include "Vell/PagingSystemInterface.h"

namespace Vell {

TemporaryFilePagingSystemInterface::~TemporaryFilePagingSystemInterface() = default;

VELL_DEFINE_EXCEPTION(TemporaryFilePagingSystemException)

} // namespace Vell
