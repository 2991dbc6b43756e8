// A rectangle of an image at a magnification.
#include "mrsid/lti_scene.h"

#include "mrsid/lt_math.h"

namespace DororoDire {

namespace {

// The rounded far edge less the rounded near edge, in 64 bits.
int roundedSpan(double from, double to)
{
    // Both edges are rounded before the subtraction, so a span depends on where it starts as well
    // as on its length. A length of 2.2 from 0.4 ends at 2.6 and gives 3 - 0 = 3, while from 0.5
    // it ends at 2.7 and gives 3 - 1 = 2. Two saturated edges can differ by more than an int
    // holds, hence the wider type and the clamp.
    return LTMath::clampToInt32(static_cast<long long>(LTMath::roundToInt32(to)) - LTMath::roundToInt32(from));
}

// first + count - 1 in 64 bits.
int lastOf(int first, int count)
{
    // The result is the last index inside the span: first 10 with count 5 gives 14. A count of 0
    // gives first - 1, so an empty scene ends one before it starts.
    return LTMath::clampToInt32(static_cast<long long>(first) + count - 1);
}

} // namespace

LTIScene::LTIScene()
    : LTIScene(0.0, 0.0, 0.0, 0.0, -1.0)
{
}

LTIScene::LTIScene(double x, double y, double width, double height, double mag)
    : mX(x), mY(y), mWidth(width), mHeight(height), mMag(mag)
{
}

bool LTIScene::operator==(LTIScene const& other) const
{
    // A NaN in any value makes a scene unequal even to itself.
    return mX == other.mX && mY == other.mY && mWidth == other.mWidth && mHeight == other.mHeight &&
           mMag == other.mMag;
}

bool LTIScene::operator!=(LTIScene const& other) const
{
    return !(*this == other);
}

int LTIScene::getUpperLeftCol() const { return LTMath::roundToInt32(mX); }
int LTIScene::getUpperLeftRow() const { return LTMath::roundToInt32(mY); }
int LTIScene::getNumCols() const { return roundedSpan(mX, mX + mWidth); }
int LTIScene::getNumRows() const { return roundedSpan(mY, mY + mHeight); }
// Integer corners are inclusive, unlike the double ones: for x 10 and width 5, getUpperRightX()
// gives 15 and this gives 14.
int LTIScene::getUpperRightCol() const { return lastOf(getUpperLeftCol(), getNumCols()); }
int LTIScene::getUpperRightRow() const { return getUpperLeftRow(); }
int LTIScene::getLowerLeftCol() const { return getUpperLeftCol(); }
int LTIScene::getLowerLeftRow() const { return lastOf(getUpperLeftRow(), getNumRows()); }
int LTIScene::getLowerRightCol() const { return getUpperRightCol(); }
int LTIScene::getLowerRightRow() const { return getLowerLeftRow(); }
int LTIScene::getHalfWidth_i() const { return roundedSpan(mX, mX + 0.5 * mWidth); }
int LTIScene::getHalfHeight_i() const { return roundedSpan(mY, mY + 0.5 * mHeight); }
// The centre is the last column of the left half. From x 0, width 5 has a half of 3 and centre 2;
// width 4 has a half of 2 and centre 1, the left one of the two middle columns.
int LTIScene::getCenterCol() const { return lastOf(getUpperLeftCol(), getHalfWidth_i()); }
int LTIScene::getCenterRow() const { return lastOf(getUpperLeftRow(), getHalfHeight_i()); }

void LTIScene::getPoints(double& ulx, double& uly, double& lrx, double& lry) const
{
    ulx = getUpperLeftX();
    uly = getUpperLeftY();
    lrx = getLowerRightX();
    lry = getLowerRightY();
}

void LTIScene::getPoints(double& ulx, double& uly, double& urx, double& ury, double& llx, double& lly,
                         double& lrx, double& lry, double& cx, double& cy) const
{
    getPoints(ulx, uly, lrx, lry);
    urx = getUpperRightX();
    ury = getUpperRightY();
    llx = getLowerLeftX();
    lly = getLowerLeftY();
    cx = getCenterX();
    cy = getCenterY();
}

void LTIScene::getPoints(int& ulCol, int& ulRow, int& lrCol, int& lrRow) const
{
    ulCol = getUpperLeftCol();
    ulRow = getUpperLeftRow();
    lrCol = getLowerRightCol();
    lrRow = getLowerRightRow();
}

void LTIScene::getPoints(int& ulCol, int& ulRow, int& urCol, int& urRow, int& llCol, int& llRow,
                         int& lrCol, int& lrRow, int& cCol, int& cRow) const
{
    getPoints(ulCol, ulRow, lrCol, lrRow);
    urCol = getUpperRightCol();
    urRow = getUpperRightRow();
    llCol = getLowerLeftCol();
    llRow = getLowerLeftRow();
    cCol = getCenterCol();
    cRow = getCenterRow();
}

} // namespace DororoDire
