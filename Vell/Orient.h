// Rows turned by quarter turns and mirrored, and a provider that owns the image it reads.
#ifndef VELL_ORIENT_H
#define VELL_ORIENT_H

#include "Vell/Geometry.h"
#include "Vell/ImageFilter.h"
#include "Vell/Orientation.h"
#include "Vell/RowProviderInterface.h"

#include <cstdint>

namespace Vell {

class DataBuffer;
class DataModel;
class Image;
class ImageRep;

// The input read out in one of the eight orientations (4 to 7 exchange width and height). Rows
// cannot be reordered on the way through, so every orientation but 0 copies the whole input in
// the constructor: into one plain buffer when it spans at most two default tiles of its model
// each way, else into a paged temporary image; then only the read-back rows pass.
//
// Owns the input. A null input leaves the filter without input and not valid. An orientation
// outside 0 to 7, or an input without pixels to turn, throws ImageFilterException* (type
// kInvalidInput) and leaves the input with the caller; after that the input is the filter's, and
// exceptions of the copy release it on their way out.
class Orient : public ImageFilter {
public:
    Orient(RowProviderInterface* input, Orientation orientation);
    ~Orient() override;

    void getNextRow(DataBuffer& row) override;
    // Falls by one with each row delivered.
    int rowsRemaining() override;

private:
    RowProviderInterface* mSource;
    std::int32_t mRowsRemaining;
};

// The rows of an image that exists for one pipeline only: deleting the provider deletes its
// provider first and then the image.
class DeadmanImageRowProvider : public RowProviderInterface {
public:
    // Takes the image and reads it whole. An image that cannot be read (no body, no rows) is
    // deleted at once; the provider then holds nothing and is not valid.
    explicit DeadmanImageRowProvider(Image* image);
    // Takes both, as they are; either may be null.
    DeadmanImageRowProvider(Image* image, RowProviderInterface* provider);
    ~DeadmanImageRowProvider() override;

    DeadmanImageRowProvider(DeadmanImageRowProvider const&) = delete;
    DeadmanImageRowProvider& operator=(DeadmanImageRowProvider const&) = delete;

    // Without a provider these deliver nothing: no row, 0 rows, an empty size, 0 bytes.
    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    Size size() const override;
    // The image's model (the provider's when no image is held; null with neither).
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    // One span of the whole width on every call while a provider is held; false otherwise.
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

private:
    Image* mImage;
    RowProviderInterface* mProvider;
};

// The rows of a temporary image body, which lives exactly as long as they do: the body (and the
// buffer under it, if any) is deleted right after the provider that reads it.
class TemporaryImageRows : public RowProviderInterface {
public:
    // Takes all three; `buffer` is a new[] array or null.
    TemporaryImageRows(ImageRep* body, unsigned char* buffer, RowProviderInterface* rows);
    ~TemporaryImageRows() override;

    TemporaryImageRows(TemporaryImageRows const&) = delete;
    TemporaryImageRows& operator=(TemporaryImageRows const&) = delete;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() override;
    Size size() const override;
    DataModel const* dataModel() const override;
    bool hasSpanInfo() const override;
    bool getNextSpan(int& start, int& length) override;
    void restartSpans() override;
    int numSpans() override;
    int bytesPerRow() const override;
    bool isValid() const override;

private:
    ImageRep* mBody;
    unsigned char* mBuffer;
    RowProviderInterface* mRows;
};

} // namespace Vell

#endif
