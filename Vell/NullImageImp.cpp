/*
 * Answers each image operation for an image without content: lookups give null, 0, false or an
 * empty size, and changes are dropped. The constructor fixes the size, model and clear colour that
 * the getters hand out by reference or pointer, so those stay usable for as long as the body
 * lives. Only the id can be changed afterwards. Callers learn that there is nothing here from
 * isValid() or from a null result, not from an exception.
 */
#include "Vell/NullImageImp.h"

#include "Vell/RowProviderInterface.h"

namespace Vell {

// The model is a real one-bit object, so dataModel() is non-null even though isValid() is false; a
// model check alone does not detect this body.
NullImageImp::NullImageImp()
    : mId(0xffffffffu), mSize(0, 0),
      mDataModel(DataModelAttributes::kDataTypeNone, DataModelAttributes::kBits1, 1),
      mClearColor(DataModelAttributes::kPixel1)
{
}

NullImageImp::~NullImageImp() = default;

ImageRep* NullImageImp::construct(ImageRep*)
{
    debugThrow();
    return nullptr;
}

ImageRep* NullImageImp::construct(Size const&, DataModel const*, ImagePixel, DataModel::TileSize)
{
    debugThrow();
    return nullptr;
}

ImageRep* NullImageImp::construct(void*, int, int, Size const&, DataModel const*)
{
    debugThrow();
    return nullptr;
}

ImageRep* NullImageImp::construct(RowProviderInterface*, int, DataModel::TileSize)
{
    // The provider stays the caller's: a form that is not taken hands nothing over.
    debugThrow();
    return nullptr;
}

ImageRep* NullImageImp::construct(FileReadDescriptor&, DataModel::TileSize)
{
    debugThrow();
    return nullptr;
}

// The pointer form of dynamic_cast gives null for another kind of body instead of throwing, so two
// separate null bodies compare equal whatever their ids.
bool NullImageImp::operator==(ImageRep const& other) const
{
    debugThrow();
    return dynamic_cast<NullImageImp const*>(&other) != nullptr;
}

Size const& NullImageImp::size() const
{
    debugThrow();
    return mSize;
}

int NullImageImp::numTiles(int&, int&) const
{
    debugThrow();
    return 0;
}

Size NullImageImp::tileSize() const
{
    debugThrow();
    return Size(0, 0);
}

DataModel const* NullImageImp::dataModel() const
{
    debugThrow();
    return &mDataModel;
}

FileReadDescriptor* NullImageImp::fileReadDescriptor() const
{
    debugThrow();
    return nullptr;
}

ImagePixel const& NullImageImp::clearColor() const
{
    debugThrow();
    return mClearColor;
}

void NullImageImp::setClearColor(ImagePixel) { debugThrow(); }

bool NullImageImp::isValid() const
{
    debugThrow();
    return false;
}

bool NullImageImp::isModified() const
{
    debugThrow();
    return false;
}

bool NullImageImp::usesUserBuffer() const
{
    debugThrow();
    return false;
}

void NullImageImp::setDataModel(DataModel const&) { debugThrow(); }

ImageContextRep* NullImageImp::createContext(ImageContext::Access, Size const&, Offset const&, int)
{
    debugThrow();
    return nullptr;
}

// Null is the "cannot be read" answer that the readers in Orient.cpp test for before using the
// rows.
RowProviderInterface* NullImageImp::read(Size const&, Offset const&) const
{
    debugThrow();
    return nullptr;
}

RowProviderInterface* NullImageImp::read(Size const&, Offset const&, int) const
{
    debugThrow();
    return nullptr;
}

void NullImageImp::clear() { debugThrow(); }

// Pasting hands the provider over whatever the body does with it; nothing is written here.
void NullImageImp::paste(RowProviderInterface* rows, Offset const&, bool)
{
    debugThrow();
    delete rows;
}

// Ownership of `rows` arrives with the call, so it is deleted although nothing is blended; a null
// `rows` is harmless to delete.
void NullImageImp::blend(RowProviderInterface* rows, Offset const&, int, bool)
{
    debugThrow();
    delete rows;
}

void NullImageImp::columnarPaste(RowProviderInterface* rows, Offset const&)
{
    debugThrow();
    delete rows;
}

void NullImageImp::addReactor(ImageReactorInterface*) { debugThrow(); }

void NullImageImp::removeReactor(ImageReactorInterface*) { debugThrow(); }

bool NullImageImp::disablePerTileLocking(bool)
{
    debugThrow();
    return false;
}

unsigned int NullImageImp::id() const
{
    debugThrow();
    return mId;
}

void NullImageImp::setId(unsigned int id)
{
    debugThrow();
    mId = id;
}

void NullImageImp::unregisterContext(unsigned int) { debugThrow(); }

} // namespace Vell
