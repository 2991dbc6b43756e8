// A rectangle of an image at a magnification: what a read asks for.
#ifndef DORORODIRE_LTI_SCENE_H
#define DORORODIRE_LTI_SCENE_H

namespace DororoDire {

// x, y, width and height are in pixels at the scene's magnification; x + width, y + height lies
// just outside the scene. The integer accessors round every edge as floor(v + 0.5) and saturate
// to the int32 range (NaN gives 0); counts are differences of rounded edges, so adjacent scenes
// tile without gaps.
class LTIScene {
public:
    // (0, 0, 0, 0) at magnification -1.
    LTIScene();
    LTIScene(double x, double y, double width, double height, double mag);
    LTIScene(LTIScene const&) = default;
    LTIScene& operator=(LTIScene const&) = default;

    // Exact comparison of all five values.
    bool operator==(LTIScene const& other) const;
    bool operator!=(LTIScene const& other) const;

    double getX() const { return mX; }
    double getY() const { return mY; }
    double getWidth() const { return mWidth; }
    double getHeight() const { return mHeight; }
    double getMag() const { return mMag; }
    double getUpperLeftX() const { return mX; }
    double getUpperLeftY() const { return mY; }
    double getUpperRightX() const { return mX + mWidth; }
    double getUpperRightY() const { return mY; }
    double getLowerLeftX() const { return mX; }
    double getLowerLeftY() const { return mY + mHeight; }
    double getLowerRightX() const { return mX + mWidth; }
    double getLowerRightY() const { return mY + mHeight; }
    double getCenterX() const { return mX + 0.5 * mWidth; }
    double getCenterY() const { return mY + 0.5 * mHeight; }

    int getUpperLeftCol() const;
    int getUpperLeftRow() const;
    int getNumCols() const;
    int getNumRows() const;
    int getUpperRightCol() const;
    int getUpperRightRow() const;
    int getLowerLeftCol() const;
    int getLowerLeftRow() const;
    int getLowerRightCol() const;
    int getLowerRightRow() const;
    int getHalfWidth_i() const;
    int getHalfHeight_i() const;
    int getCenterCol() const;
    int getCenterRow() const;

    void getPoints(double& ulx, double& uly, double& lrx, double& lry) const;
    void getPoints(double& ulx, double& uly, double& urx, double& ury, double& llx, double& lly,
                   double& lrx, double& lry, double& cx, double& cy) const;
    void getPoints(int& ulCol, int& ulRow, int& lrCol, int& lrRow) const;
    void getPoints(int& ulCol, int& ulRow, int& urCol, int& urRow, int& llCol, int& llRow,
                   int& lrCol, int& lrRow, int& cCol, int& cRow) const;

private:
    double mX;
    double mY;
    double mWidth;
    double mHeight;
    double mMag;
};

} // namespace DororoDire

#endif
