// The test encoder's subblock step: subband coefficients cut into square subblocks and coded as
// bit planes (arithmetic-coded or raw, optionally truncated), and the values a decoder rebuilds.
#ifndef VELL_TESTS_SUPPORT_MG3PLANEMODEL_H
#define VELL_TESTS_SUPPORT_MG3PLANEMODEL_H

#include "MG3LiftingModel.h"

#include <cstdint>
#include <vector>

namespace MrSidTest {

// One coded plane: absent, or its bytes (raw planes are plain bits, most significant first).
struct CodedPlane {
    bool present = false;
    bool raw = false;
    std::vector<std::uint8_t> bytes;
};

// The planes of one subblock: 32 slots per band, plane p of band b in slot b * 32 + p. Plane p
// (1 to 31) holds magnitude bit 31 - p; slot 0 is never coded.
struct CodedSubblock {
    std::vector<CodedPlane> planes;
};

// One subband's subblocks in row-major order.
struct CodedSubband {
    unsigned width = 0, height = 0;
    unsigned rows = 0, columns = 0;
    std::vector<CodedSubblock> subblocks;
};

enum class PlaneMode { MQ, Raw, Mixed };

struct PlaneCoding {
    unsigned subblockSize = 64;
    PlaneMode mode = PlaneMode::MQ;
    // Planes below this one are left out (truncation); 31 keeps every bit.
    unsigned lastPlane = 31;
    // Draws the raw or arithmetic choice of each plane in Mixed mode.
    std::uint64_t seed = 1;
};

// Codes `components[b][u]` (band b's subband u; every band has the same subbands). A band of a
// subblock is coded from its most significant plane down to `lastPlane`; a band that is zero
// there has no planes. Throws std::invalid_argument for a subblock size of 0, a plane outside
// 1..31, bands that differ in their subbands, or a coefficient of -2^31.
std::vector<CodedSubband> encodePlanes(std::vector<std::vector<Band>> const& components,
                                       PlaneCoding const& coding);

// The coefficients a decoder rebuilds from those planes: each magnitude cut to its coded planes
// and, when the last coded plane is above 31, a non-zero value moved away from zero by half the
// last plane's step (one less where the subblock position x + y * subblock width is even).
std::vector<std::vector<Band>> reconstructCoefficients(std::vector<std::vector<Band>> const& components,
                                                       PlaneCoding const& coding);

} // namespace MrSidTest

#endif
