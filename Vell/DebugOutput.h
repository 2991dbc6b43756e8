// A line for the host's eyes, told through the current session's run time.
#ifndef VELL_DEBUGOUTPUT_H
#define VELL_DEBUGOUTPUT_H

namespace Vell {

// Hands `text` to the debug output of the current session's run time; nothing without a session
// or run time. Never throws: it reports from error paths and from C libraries' callbacks.
void tellDebugOutput(char const* text) noexcept;

} // namespace Vell

#endif
