// Pseudo-random numbers by the minimal standard generator of Park and Miller.
#ifndef DORORODIRE_LT_UTILRANDOMNUM_H
#define DORORODIRE_LT_UTILRANDOMNUM_H

namespace DororoDire {

// Results lie in 0 .. bound - 1. The state stays in 1 .. 2147483646. Not for keys that must
// resist guessing: the generator is linear and its seed is the time in seconds.
class LTUtilRandomNum {
public:
    // setMax(bound), then setSeed(getTime()).
    explicit LTUtilRandomNum(int bound);

    // A bound that is not positive, or above 2147483647, becomes 2147483647.
    void setMax(long bound);
    // State = seed mod 2147483647 with the sign of seed, 1 when below 1; then two numbers are
    // drawn and dropped.
    void setSeed(long seed);
    int getNext();

    // The calendar time in seconds.
    static long getTime();

private:
    int mState;
    int mBound;
};

} // namespace DororoDire

#endif
