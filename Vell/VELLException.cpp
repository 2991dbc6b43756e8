/*
 * Keeps the message an exception carries and expands the members of two subclasses, whose copies
 * start from an empty base, then take message and type.
 */
#include "Vell/VELLException.h"

namespace Vell {

VELLException::VELLException() : mMessage() {}

VELLException::VELLException(StringBuffer const& message) : mMessage() { mMessage.set(message); }

VELLException::VELLException(VELLException const& other) : mMessage(other.mMessage) {}

VELLException::~VELLException() = default;

StringBuffer const& VELLException::getMessage() const { return mMessage; }

VELL_DEFINE_EXCEPTION(SystemException)
VELL_DEFINE_EXCEPTION(VELLSettingsException)

} // namespace Vell
