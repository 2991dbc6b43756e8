// What every shear stage offers beyond a row provider: skipping output rows.
#ifndef VELL_SHEARINTERFACE_H
#define VELL_SHEARINTERFACE_H

namespace Vell {

class ShearInterface {
public:
    virtual void skipRows(int count) = 0;
    virtual ~ShearInterface() {}
};

} // namespace Vell

#endif
