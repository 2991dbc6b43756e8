// Helpers shared by the PNG codec, reader and properties.
#include "VellFormats/PNG/PngLocal.h"

#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/VellResourceFinder.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The name text of each PngIdentifier, in the order of the enumeration; each description is the
// identifier after its name.
constexpr unsigned int kPngNameIds[] = {11105, 11111, 11123, 11137, 11167, 11169, 11139, 11141, 11143,
                                        11145, 11147, 11149, 11151, 11153, 11155, 11157, 11185};

// PngProperties.cpp repeats these three numbers for the names its properties show. Change both
// places together, or isPropertyName stops matching those names.
constexpr unsigned int kLocalDensityNameId = 11107;
constexpr unsigned int kLocalTransparencyNameId = 11103;
constexpr unsigned int kLocalColorNameId = 11135;

bool isPngIdentifier(PngFormatCodec::PngIdentifier id)
{
    return id >= PngFormatCodec::kPngGamma && id <= PngFormatCodec::kPngInterlacing;
}

// Each block carries its size before it, kept aligned for any type.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                      : sizeof(std::size_t);

// Takes the request from the budget and returns null when it does not fit. A request of 100 bytes
// with a 16-byte header allocates 116, lowers `left` by 100 and returns the address 16 bytes in;
// headers are not charged.
png_voidp budgetMalloc(png_structp png, png_alloc_size_t size)
{
    auto* budget = static_cast<PngLocal::MemoryBudget*>(png_get_mem_ptr(png));
    // Comparing with `left` first also keeps size + kBlockHeader from overflowing, since `left`
    // starts at 128 MiB and grows only by what is given back.
    if (budget == nullptr || size > budget->left)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    budget->left -= size;
    return block + kBlockHeader;
}

void budgetFree(png_structp png, png_voidp pointer)
{
    if (pointer == nullptr)
        return;
    // The pointer libpng holds lies past the header, so step back to the real start of the block;
    // its size is needed to credit the budget, and only that address may go to std::free.
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    if (auto* budget = static_cast<PngLocal::MemoryBudget*>(png_get_mem_ptr(png)))
        budget->left += size;
    std::free(block);
}

} // namespace

namespace PngLocal {

png_structp createReader(MemoryBudget* budget, png_error_ptr error, png_error_ptr warning)
{
    // The budget is passed as libpng's memory pointer, which is where both allocation callbacks
    // look it up with png_get_mem_ptr.
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, error, warning, budget, budgetMalloc, budgetFree);
}


Vell::StringBuffer text(unsigned int id)
{
    Vell::StringBuffer out;
    VellResourceFinder::formatLoadString(id, out);
    return out;
}

// The range test comes before the lookup because the identifier itself is the index into
// kPngNameIds; a new identifier needs its entry at the same position.
unsigned int nameId(PngFormatCodec::PngIdentifier id) { return isPngIdentifier(id) ? kPngNameIds[id] : 0u; }

bool getPropertyName(PngFormatCodec::PngIdentifier id, Vell::StringBuffer& name)
{
    if (!isPngIdentifier(id))
        return false;
    return VellResourceFinder::formatLoadString(kPngNameIds[id], name);
}

void getPropertyName(Vell::FormatCodecPropertyInterface::PropertyIdentifier id, Vell::StringBuffer& name)
{
    switch (id) {
    case Vell::FormatCodecPropertyInterface::kDensity:
        VellResourceFinder::formatLoadString(kLocalDensityNameId, name);
        break;
    case Vell::FormatCodecPropertyInterface::kTransparency:
        VellResourceFinder::formatLoadString(kLocalTransparencyNameId, name);
        break;
    case Vell::FormatCodecPropertyInterface::kColor:
        VellResourceFinder::formatLoadString(kLocalColorNameId, name);
        break;
    default:
        break;
    }
}

bool isPropertyName(PngFormatCodec::PngIdentifier id, Vell::StringBuffer const& name)
{
    Vell::StringBuffer own;
    return getPropertyName(id, own) && own == name;
}

bool isPropertyName(Vell::FormatCodecPropertyInterface::PropertyIdentifier id, Vell::StringBuffer const& name)
{
    Vell::StringBuffer own;
    getPropertyName(id, own);
    // getPropertyName leaves `own` untouched for an identifier it does not serve, so the isZero
    // test keeps such an identifier from matching a blank name.
    return !own.isZero() && own == name;
}

void png_handle_error(png_structp, png_const_charp)
{
    // Thrown by pointer, so only a handler for a pointer type catches it; one for a reference to
    // Vell::FormatCodecException does not.
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer("Corrupt image file"),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

void png_handle_warning(png_structp, png_const_charp) {}

void installErrorHandlers(png_structp png, png_infop info)
{
    // This also makes `info` the reader's or writer's error pointer; the memory pointer set by
    // createReader is separate and stays.
    png_set_error_fn(png, info, png_handle_error, png_handle_warning);
}

std::FILE* openFile(Vell::StringBuffer const& name)
{
    return Vell::openRegularStream(Vell::singleByteText(name));
}

} // namespace PngLocal
