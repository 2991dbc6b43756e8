// The small provider module of the example host: it links the library and makes and reads the
// library's objects for a host that reaches the library itself only through dlsym.
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Geometry.h"
#include "Vell/Image.h"
#include "Vell/ImageContext.h"
#include "Vell/ImagePixel.h"
#include "Vell/ImageRep.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "platform/ZebException.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

// The pixels of a library row as red, green, blue bytes.
void toRgb(const Vell::DataModel* model, const unsigned char* row, int width, unsigned char* rgb)
{
    bool redFirst = model->channelOrder() != 2;
    int step = Vell::DataModel::bitsPerPixel(model->bitsPerPixel()) / 8;
    for (int x = 0; x < width; ++x, row += step, rgb += 3) {
        if (step < 3) {
            rgb[0] = rgb[1] = rgb[2] = row[0];
            continue;
        }
        rgb[0] = row[redFirst ? 0 : 2];
        rgb[1] = row[1];
        rgb[2] = row[redFirst ? 2 : 0];
    }
}

// The region's rows as red, green, blue bytes, each row handed to `take` (false stops).
template <class Take>
bool readRows(const void* image, int x, int y, int width, int height, Take take)
{
    try {
        Vell::ImageRep* body = Vell::Internal::getRep(static_cast<const Vell::Image*>(image));
        std::unique_ptr<Vell::RowProviderInterface> rows(body->read(Vell::Size(width, height), Vell::Offset(x, y)));
        Vell::DataBuffer row(rows->bytesPerRow());
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
        for (int r = 0; r < height; ++r) {
            rows->getNextRow(row);
            toRgb(rows->dataModel(), row.dataPtr(), width, rgb.data());
            if (!take(rgb))
                return false;
        }
        return true;
    } catch (Vell::VELLException* e) {
        std::fprintf(stderr, "zeb_provider: %s\n", reinterpret_cast<const char*>(e->getMessage().data()));
        delete e;
        return false;
    }
}

// A read-only context over an image, with the image's model to read its pixels by.
struct Context {
    std::unique_ptr<Vell::ImageContext> context;
    const Vell::DataModel* model;
};

} // namespace

extern "C" {

// A descriptor of the file's frame, or null (the reason on standard error).
void* zp_open(const char* path, int frame)
{
    try {
        auto* descriptor = new Vell::FileReadDescriptor(
            Vell::FileSpecifier(Vell::AsciiStringBuffer(path), Vell::FileSpecifier::kPath));
        descriptor->setFrame(frame);
        return descriptor;
    } catch (Vell::VELLException* e) {
        std::fprintf(stderr, "zp_open: %s\n", reinterpret_cast<const char*>(e->getMessage().data()));
        delete e;
        return nullptr;
    }
}

void zp_close(void* descriptor) { delete static_cast<Vell::FileReadDescriptor*>(descriptor); }

void zp_size(const void* image, int* width, int* height)
{
    const Vell::Size& size = Vell::Internal::getRep(static_cast<const Vell::Image*>(image))->size();
    *width = size.width;
    *height = size.height;
}

// The region's rows as red, green, blue bytes onto the file; false on failure.
bool zp_dump(const void* image, int x, int y, int width, int height, std::FILE* out)
{
    return readRows(image, x, y, width, height, [out](const std::vector<unsigned char>& rgb) {
        return std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    });
}

// The region's rows as red, green, blue bytes into the buffer (width x height x 3 bytes).
bool zp_window(const void* image, int x, int y, int width, int height, unsigned char* out)
{
    return readRows(image, x, y, width, height, [&out](const std::vector<unsigned char>& rgb) {
        std::copy(rgb.begin(), rgb.end(), out);
        out += rgb.size();
        return true;
    });
}

// A context for reading single pixels of the image on one thread; null on failure.
void* zp_context(const void* image)
{
    try {
        Vell::Image* handle = const_cast<Vell::Image*>(static_cast<const Vell::Image*>(image));
        auto* made = new Context{std::unique_ptr<Vell::ImageContext>(handle->createContext(Vell::ImageContext::kReadOnly, 4)),
                                 Vell::Internal::getRep(handle)->dataModel()};
        made->context->setOutOfBoundsBehavior(Vell::ImageContext::kThrowOutOfBounds);
        return made;
    } catch (Vell::VELLException* e) {
        std::fprintf(stderr, "zp_context: %s\n", reinterpret_cast<const char*>(e->getMessage().data()));
        delete e;
        return nullptr;
    }
}

void zp_context_close(void* context) { delete static_cast<Context*>(context); }

// The pixel as red, green, blue bytes; false on failure (outside the image included).
bool zp_pixel(void* context, int x, int y, unsigned char* rgb)
{
    try {
        auto* c = static_cast<Context*>(context);
        Vell::ImagePixel pixel = c->context->getPixel(x, y);
        toRgb(c->model, pixel.data(), 1, rgb);
        return true;
    } catch (Vell::VELLException* e) {
        std::fprintf(stderr, "zp_pixel: %s\n", reinterpret_cast<const char*>(e->getMessage().data()));
        delete e;
        return false;
    }
}

// The georeference: lower-left corner, pixel size and EPSG code (0 when none); false without one.
bool zp_georeference(const void* descriptor, double* x, double* y, double* resolutionX, double* resolutionY, int* epsg)
{
    std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
        static_cast<const Vell::FileReadDescriptor*>(descriptor)->getProperty(
            Vell::FormatCodecPropertyInterface::kCorrelation));
    auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(property.get());
    if (correlation == nullptr || !correlation->isValid())
        return false;
    Vell::Point3d insertion;
    Vell::Vector2d resolution;
    correlation->getInsertionPoint(insertion);
    correlation->getResolution(resolution);
    *x = insertion.x;
    *y = insertion.y;
    *resolutionX = resolution.x;
    *resolutionY = resolution.y;
    *epsg = 0;
    if (auto* geo = dynamic_cast<Vell::FormatCodecGeoCorrelation*>(correlation))
        if (geo->hasHorizontalEPSGCode())
            geo->getHorizontalEPSGCode(*epsg);
    return true;
}

// Frees an exception of the library that the host caught without knowing its type.
void zp_forget(const std::exception_ptr* caught)
{
    try {
        std::rethrow_exception(*caught);
    } catch (ZebException* e) {
        e->Release();
    } catch (Vell::VELLException* e) {
        delete e;
    } catch (...) {
    }
}

} // extern "C"
