// Forward MG3 colour transforms of the test encoder, over the subband coefficients of each band.
#ifndef VELL_TESTS_SUPPORT_MG3COLORMODEL_H
#define VELL_TESTS_SUPPORT_MG3COLORMODEL_H

#include "MG3LiftingModel.h"

#include <cstdint>
#include <vector>

namespace MrSidTest {

// Transform numbers as the header stores them.
enum : unsigned { kColorIdentity = 1, kColorYIQ = 10, kColorYIQK = 13 };

// The lifting steps of the forward YIQ on one position, in 14-bit fixed point. Intermediates
// wrap as 32-bit values do, so every 32-bit triple comes back through the decoder's inverse.
void forwardYIQ(std::int32_t& x0, std::int32_t& x1, std::int32_t& x2);

// The inverse steps, with which the encoder predicts what a decoder delivers from truncated
// planes; a position of three zeros is left alone.
void inverseYIQ(std::int32_t& x0, std::int32_t& x1, std::int32_t& x2);

// Applies transform 1, 10 or 13 at every position of every subband; `components[b][u]` is band
// b's subband u. Throws std::invalid_argument for another transform, too few bands or subbands
// whose sizes differ between bands.
void forwardColorTransform(unsigned transform, std::vector<std::vector<Band>>& components);

// Undoes forwardColorTransform (transform 1, 10 or 13: the forward transform's number).
void inverseColorTransform(unsigned transform, std::vector<std::vector<Band>>& components);

} // namespace MrSidTest

#endif
