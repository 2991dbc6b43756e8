// Pseudo-random numbers by the minimal standard generator of Park and Miller.
#include "mrsid/lt_utilRandomNum.h"

#include <ctime>

namespace DororoDire {

namespace {

constexpr int kModulus = 2147483647; // 2^31 - 1
constexpr int kMultiplier = 16807;
// Schrage's decomposition of the modulus: kModulus = kMultiplier * kQuotient + kRemainder, with
// kRemainder < kQuotient, keeps every product within 32 bits.
constexpr int kQuotient = 127773;
constexpr int kRemainder = 2836;

} // namespace

LTUtilRandomNum::LTUtilRandomNum(int bound)
    : mState(1), mBound(kModulus)
{
    setMax(bound);
    setSeed(getTime());
}

void LTUtilRandomNum::setMax(long bound)
{
    mBound = bound <= 0 || bound > kModulus ? kModulus : static_cast<int>(bound);
}

void LTUtilRandomNum::setSeed(long seed)
{
    long const state = seed % kModulus;
    mState = state < 1 ? 1 : static_cast<int>(state);
    getNext();
    getNext();
}

int LTUtilRandomNum::getNext()
{
    int t = kMultiplier * (mState % kQuotient) - kRemainder * (mState / kQuotient);
    if (t <= 0)
        t += kModulus;
    mState = t;
    return t % mBound;
}

long LTUtilRandomNum::getTime()
{
    return static_cast<long>(std::time(nullptr));
}

} // namespace DororoDire
