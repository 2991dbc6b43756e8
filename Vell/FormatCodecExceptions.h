#ifndef VELL_FORMATCODECEXCEPTIONS_H
#define VELL_FORMATCODECEXCEPTIONS_H

#include "Vell/VELLException.h"

namespace Vell {

// Errors of file read and write descriptors.
VELL_DECLARE_EXCEPTION(FileDescriptorException,
                       kNoCodec = 0,
                       kStreamNotSupported = 1,
                       kUnused2 = 2,
                       kInvalidDescriptor = 3,
                       kInvalidFile = 4);

// Failures to create or write files.
VELL_DECLARE_EXCEPTION(FileIOException,
                       kUnused0 = 0,
                       kTemporaryFileType0 = 1,
                       kUnused2 = 2,
                       kTemporaryFileType1 = 3,
                       kUnused4 = 4,
                       kWriteError = 5,
                       kUnused6 = 6,
                       kUnused7 = 7,
                       kUnused8 = 8,
                       kTemporaryFileType2 = 9,
                       kTemporaryFileOther = 10);

// Errors reported by the format codecs.
VELL_DECLARE_EXCEPTION(FormatCodecException,
                       kInvalidFrameAttributes = 0,
                       kRequiredPropertiesNotSet = 1,
                       kInvalidRowIteratorDimensions = 2,
                       kRowIteratorMismatch = 3,
                       kUnused4 = 4,
                       kMultipleFramesNotSupported = 5,
                       kInvalidParameter = 6,
                       kInvalidBitsPerPixel = 7,
                       kCorruptImageFile = 8,
                       kUnused9 = 9,
                       kUnsupportedDataModel = 10);

} // namespace Vell

#endif
