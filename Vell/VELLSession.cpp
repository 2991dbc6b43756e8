#include "Vell/VELLSession.h"

#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"

namespace Vell {

namespace {
VELLSession* sgSession = nullptr;
} // namespace

VELLSession::VELLSession() : mRunTime(nullptr), mSessionMutex(nullptr) {}

VELLSession* VELLSession::Session() { return sgSession; }

RunTimeInterface* VELLSession::currentRunTime()
{
    if (sgSession == nullptr || sgSession->mRunTime == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::Session: no imaging session"));
    return sgSession->mRunTime;
}

RunTimeInterface* VELLSession::runTime() const { return mRunTime; }

MutexLock* VELLSession::sessionMutex() const { return mSessionMutex; }

} // namespace Vell
