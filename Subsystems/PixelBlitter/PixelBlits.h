#ifndef VELL_SUBSYSTEMS_PIXELBLITTER_PIXELBLITS_H
#define VELL_SUBSYSTEMS_PIXELBLITTER_PIXELBLITS_H

// The library's block copy.

extern "C" {

// Copies count bytes forward; count 0 or less copies nothing. The ranges must not overlap
// unless the destination lies below the source.
void memoryCopy(void* destination, void const* source, int count);

} // extern "C"

#endif
