#ifndef VELL_VELLSESSION_H
#define VELL_VELLSESSION_H

namespace Vell {

class MutexLock;
class RunTimeInterface;

// The one imaging session of a process.
class VELLSession {
public:
    // The current session, null while none exists.
    static VELLSession* Session();

    // The run time of the current session; throws VELLException* when no session exists.
    static RunTimeInterface* currentRunTime();

    RunTimeInterface* runTime() const;
    // The session mutex (from the run time).
    MutexLock* sessionMutex() const;

private:
    VELLSession();

    RunTimeInterface* mRunTime;
    MutexLock* mSessionMutex;
};

} // namespace Vell

#endif
