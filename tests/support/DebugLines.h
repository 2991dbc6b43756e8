// Keeps the lines a session's run time is told for its debug output, as a host's run time sees
// them.
#ifndef VELL_TESTS_DEBUGLINES_H
#define VELL_TESTS_DEBUGLINES_H

#include "ForwardingRunTime.h"

#include "Vell/VELLSession.h"

#include <string>
#include <vector>

namespace VellTest {

// The session's run time is its own, with no way to put another in front of it: an explicit
// instantiation may name a private member, and so reaches it.
template <Vell::RunTimeInterface* Vell::VELLSession::*Member>
struct SessionRunTime {
    friend Vell::RunTimeInterface*& runTimeOf(Vell::VELLSession& session) { return session.*Member; }
};
template struct SessionRunTime<&Vell::VELLSession::mRunTime>;
Vell::RunTimeInterface*& runTimeOf(Vell::VELLSession& session);

// Keeps the lines told to the session's debug output while it lives, everything else going on to
// the session's own run time.
class DebugLines : public ForwardingRunTime {
public:
    explicit DebugLines(Vell::VELLSession& session) : ForwardingRunTime(runTimeOf(session)), mSession(session)
    {
        runTimeOf(mSession) = this;
    }
    ~DebugLines() override { runTimeOf(mSession) = mReal; }
    DebugLines(DebugLines const&) = delete;
    DebugLines& operator=(DebugLines const&) = delete;

    std::vector<std::string> lines;

    void debugOutput(char* text) override { lines.push_back(text); }

    // Every line kept, one after another, apart by newlines.
    std::string text() const
    {
        std::string all;
        for (std::string const& line : lines)
            all += line + "\n";
        return all;
    }

private:
    Vell::VELLSession& mSession;
};

} // namespace VellTest

#endif
