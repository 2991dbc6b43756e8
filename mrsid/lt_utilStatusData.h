// A process-wide store where a failing operation leaves the arguments of its error for a client.
#ifndef DORORODIRE_LT_UTILSTATUSDATA_H
#define DORORODIRE_LT_UTILSTATUSDATA_H

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_status.h"

namespace DororoDire {

// The store exists only between initialize and terminate; without it pushes do nothing and pops
// answer 3070. An operation that records an error calls pushBegin(code), one push per argument
// and pushEnd; a client calls popBegin, the pops in the order of the pushes, and popEnd. A pop of
// the wrong type answers 3071 and drops that record; a pop with no record left, or before
// popBegin, answers 3070. Unguarded: one thread, or callers that hold their own lock around each
// sequence. Pushes and popString throw LTUtilException with 8 when memory runs out, leaving the
// store as it was.
class LTUtilStatusData {
public:
    // 3070 when the store exists.
    static LT_STATUS initialize();
    static bool isActive();
    // 3070 when the store is absent.
    static LT_STATUS terminate();
    // Drops the completed list.
    static void clear();

    // Drops the completed list and starts a new one with the code.
    static void pushBegin(unsigned int code);
    static void pushUint32(unsigned int value);
    static void pushInt32(int value);
    static void pushDouble(double value);
    // Copied; null stays null.
    static void pushString(char const* value);
    static void pushFileSpec(LTFileSpec const& value);
    // The list being built becomes the completed one.
    static void pushEnd();

    // Takes the completed list for reading and pops its code.
    static LT_STATUS popBegin(unsigned int& code);
    static LT_STATUS popUint32(unsigned int& value);
    static LT_STATUS popInt32(int& value);
    static LT_STATUS popDouble(double& value);
    // A new[] copy that the caller deletes, or null for a pushed null.
    static LT_STATUS popString(char*& value);
    static LT_STATUS popFileSpec(LTFileSpec& value);
    // Drops what was not popped.
    static LT_STATUS popEnd();
};

} // namespace DororoDire

#endif
