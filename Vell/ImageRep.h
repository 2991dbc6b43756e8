#ifndef VELL_IMAGEREP_H
#define VELL_IMAGEREP_H

#include "Vell/HeapOperators.h"

namespace Vell {

// The abstract body of an image handle.
class ImageRep {
public:
    virtual ~ImageRep();
};

// A body the session lists: it carries the id under which the session registered it.
class ImageImp : public ImageRep, public HeapOperators {
public:
    ~ImageImp() override;

    virtual unsigned int id() const = 0;
    virtual void setId(unsigned int id) = 0;
    virtual void unregisterContext(unsigned int contextId) = 0;
};

} // namespace Vell

#endif
