// Arithmetic on a scene over one image: set by corners, centre or ground coordinates, zoom, move,
// clip, round and fit.
#ifndef DORORODIRE_LTI_NAVIGATOR_H
#define DORORODIRE_LTI_NAVIGATOR_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_image.h"
#include "mrsid/lti_scene.h"

namespace DororoDire {

// The navigator is its current scene; the image it navigates must outlive it. Setters never
// validate unless a style asks; clipping reports failure as false and leaves the scene.
class LTINavigator : public LTIScene {
public:
    // What setScene and the zooms and moves do with the new scene.
    enum Style {
        STYLE_AS_IS = 1,
        // 50013 when the scene is not valid for the image (it is kept all the same).
        STYLE_VALIDATE = 2,
        // Clipped to the image; 50013, the scene kept unclipped, when nothing is left.
        STYLE_CLIP = 3,
    };

    // The full image at magnification 1.
    explicit LTINavigator(LTIImage const& image);
    LTINavigator(LTIImage const& image, LTIScene const& scene);

    LTIImage const& getImage() const { return *mImage; }
    LTIScene const& getScene() const { return *this; }

    // Inside the image's dimensions at its magnification, which lies in the image's range.
    bool isSceneValid() const;

    LT_STATUS setSceneToFull();
    // The whole image at its minimum magnification.
    LT_STATUS setSceneToIcon();
    LT_STATUS setSceneAsULWH(double x, double y, double width, double height, double mag);
    // The lower-right pixel is inside: width lrx - ulx + 1.
    LT_STATUS setSceneAsULLR(double ulx, double uly, double lrx, double lry, double mag);
    LT_STATUS setSceneAsCWH(double cx, double cy, double width, double height, double mag);
    // Ground coordinates through the image's georeference; width and height in ground units.
    LT_STATUS setSceneAsGeoULWH(double x, double y, double width, double height, double mag);
    LT_STATUS setSceneAsGeoULLR(double ulx, double uly, double lrx, double lry, double mag);
    LT_STATUS setSceneAsGeoCWH(double cx, double cy, double width, double height, double mag);

    // Any other style gives 2, the scene taken all the same.
    LT_STATUS setScene(LTIScene const& scene, Style style);
    LT_STATUS zoomTo(double mag, Style style);
    LT_STATUS zoomBy(double factor, Style style);
    LT_STATUS moveTo(double x, double y, Style style);
    LT_STATUS moveBy(double dx, double dy, Style style);

    // The overlap with `other` at this scene's magnification; false, the scene unchanged, when it
    // has no area (edges closer than 1e-8) or a coordinate is not a number.
    bool clipToScene(LTIScene const& other);
    bool clipToImage();
    // x, y, width and height each to floor(v + 0.5).
    void roundScene();
    // The largest power-of-two reduction from the maximum magnification (at most 256) that is at
    // most `width` wide and less than `height` tall, as a scene at (0, 0); the navigator's scene
    // is not changed. 1 when none down to the minimum magnification fits, or the magnification
    // stops being positive and finite.
    LT_STATUS bestFit(double width, double height, LTIScene& out) const;
    // The georeference of the current scene's raster.
    LTIGeoCoord getGeoCoord() const;

private:
    LTIImage const* mImage;
};

} // namespace DororoDire

#endif
