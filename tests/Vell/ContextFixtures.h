/*
 * Builds blank tiled images, opens contexts over them and maps context error types to their
 * message text, so that tests can check both the type and the wording of a failure. A test usually
 * makes an image, opens a context over its full size and reads or writes pixels as 32-bit words.
 */
#ifndef VELL_TESTS_VELL_CONTEXTFIXTURES_H
#define VELL_TESTS_VELL_CONTEXTFIXTURES_H

// Images, contexts and checks shared by the image context tests.

#include "Vell/DataModel.h"
#include "Vell/ImageContext.h"
#include "Vell/ImageContextImp.h"
#include "Vell/ImagePixel.h"
#include "Vell/TiledImage.h"

#include "TestSupport.h"

#include <cstring>
#include <memory>
#include <string>

namespace VellTest {

using ContextBody = std::unique_ptr<Vell::ImageContextRep>;

// A blank tiled image whose clear colour has every byte `clear`.
inline std::unique_ptr<Vell::TiledImage> blankImage(Vell::DataModel const& model, Vell::Size size,
                                                    Vell::DataModel::TileSize tileSize, unsigned char clear = 0)
{
    // The whole value storage is filled, not just the bytes this pixel type uses, so one call
    // suits any model: a clear of 0x80 gives each channel byte 0x80.
    Vell::ImagePixel colour(model.pixelType());
    std::memset(colour.data(), clear, Vell::ImagePixel::kValueBytes);
    std::unique_ptr<Vell::TiledImage> image(new Vell::TiledImage);
    image->construct(size, &model, colour, tileSize);
    return image;
}

// A context over the whole image.
inline ContextBody wholeContext(Vell::ImageRep& image, Vell::ImageContext::Access access, int cacheTiles)
{
    return ContextBody(image.createContext(access, image.size(), Vell::Offset(0, 0), cacheTiles));
}

// Copying allows an address that is not aligned for an int. Byte order is the host's, matching
// storeWord.
inline unsigned int loadWord(unsigned char const* at)
{
    unsigned int word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

inline void storeWord(unsigned char* at, unsigned int word) { std::memcpy(at, &word, sizeof word); }

inline char const* contextMessage(Vell::ImageContextException::ExceptionType type)
{
    // These texts must match the thrown messages exactly. A type not listed yields an empty
    // string.
    switch (type) {
    case Vell::ImageContextException::kTileAlreadyAllocated:
        return "Tile Already Allocated";
    case Vell::ImageContextException::kReadOnlyContext:
        return "Attempted Write with a ReadOnly Context";
    case Vell::ImageContextException::kOutOfBounds:
        return "Out of bounds request";
    case Vell::ImageContextException::kImageDeleted:
        return "Invalid implementation. The image has been deleted.";
    }
    return "";
}

} // namespace VellTest

// Expects `statement` to throw ImageContextException* of that type with its message.
#define EXPECT_CONTEXT_ERROR(statement, type)                                                                       \
    EXPECT_VELL_THROW(statement, Vell::ImageContextException, VellTest::contextMessage(type), type)

#endif
