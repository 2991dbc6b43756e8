#include "Vell/DebugOutput.h"

#include "Vell/RunTimeInterface.h"
#include "Vell/VELLSession.h"

#include <string>

namespace Vell {

void tellDebugOutput(char const* text) noexcept
{
    try {
        VELLSession* const session = VELLSession::Session();
        RunTimeInterface* const runTime = session != nullptr ? session->runTime() : nullptr;
        if (runTime == nullptr || text == nullptr)
            return;
        // The run time's call takes a writable line.
        std::string line(text);
        runTime->debugOutput(&line[0]);
    } catch (...) {
        // Nothing more can be told.
    }
}

} // namespace Vell
