// The splitmix64 generator, with which the tests and their Python fixture scripts draw the same
// inputs.
#ifndef VELL_TESTS_SUPPORT_SPLITMIX64_H
#define VELL_TESTS_SUPPORT_SPLITMIX64_H

#include <cstdint>

namespace VellTest {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : mState(seed) {}
    std::uint64_t next()
    {
        mState += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = mState;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t mState;
};

} // namespace VellTest

#endif
