// A host as the platform's raster provider is one: it loads a copy of the library (with its
// configuration beside it) at run time, reaches the entry points through dlsym, opens an image
// through the pool and dumps its rows, random pixels and georeference, then unloads the library
// while the pool's expiry thread sleeps. It is not linked with the library; the library's
// objects are made by a small provider module that is.
//
// Usage: zeb_host <directory of libZebVELLSession.so> <provider module> <image> <output directory>
//
// Output: rows.rgb (every row, red, green, blue bytes), pixels.txt (1000 lines "x y r g b" of
// pixels at random places, each read alone) and georef.txt ("x y resolution-x resolution-y
// epsg", the lower-left corner).
#include <cstdio>
#include <string>

#include <dlfcn.h>

namespace {

class Image;
class Descriptor;

using Init = void (*)();
using GetImage = Image* (*)(Descriptor*);
using ReleaseImage = void (*)(const Image*, bool);
using Open = Descriptor* (*)(const char*, int);
using Close = void (*)(Descriptor*);
using SizeOf = void (*)(const Image*, int*, int*);
using Dump = bool (*)(const Image*, int, int, int, int, std::FILE*);
using Georeference = bool (*)(const Descriptor*, double*, double*, double*, double*, int*);

template <class F>
F symbol(void* library, const char* name)
{
    void* found = dlsym(library, name);
    if (found == nullptr)
        std::fprintf(stderr, "zeb_host: no %s: %s\n", name, dlerror());
    return reinterpret_cast<F>(found);
}

int fail(const char* what)
{
    std::fprintf(stderr, "zeb_host: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return fail("usage: zeb_host <library directory> <provider module> <image> <output directory>");
    std::string library = std::string(argv[1]) + "/libZebVELLSession.so";
    std::string out = argv[4];
    void* front = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (front == nullptr)
        return fail(dlerror());
    auto init = symbol<Init>(front, "_ZN14ZebVELLSession21InitializeVellSessionEv");
    auto getImage = symbol<GetImage>(front, "_ZN14ZebVELLSession8GetImageEPN4Vell18FileReadDescriptorE");
    auto releaseImage = symbol<ReleaseImage>(front, "_ZN14ZebVELLSession12ReleaseImageEPKN4Vell5ImageEb");
    void* provider = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (provider == nullptr)
        return fail(dlerror());
    auto open = symbol<Open>(provider, "zp_open");
    auto close = symbol<Close>(provider, "zp_close");
    auto sizeOf = symbol<SizeOf>(provider, "zp_size");
    auto dump = symbol<Dump>(provider, "zp_dump");
    auto georeference = symbol<Georeference>(provider, "zp_georeference");
    if (!init || !getImage || !releaseImage || !open || !close || !sizeOf || !dump || !georeference)
        return 1;

    int status = 0;
    try {
        init();
        Descriptor* descriptor = open(argv[3], 0);
        if (descriptor == nullptr)
            return fail("the image cannot be opened");
        Image* image = getImage(descriptor);
        if (image == nullptr)
            return fail("the library has no image pool");
        int width = 0, height = 0;
        sizeOf(image, &width, &height);

        std::FILE* rows = std::fopen((out + "/rows.rgb").c_str(), "wb");
        if (rows == nullptr || !dump(image, 0, 0, width, height, rows))
            status = fail("rows cannot be dumped");
        if (rows != nullptr)
            std::fclose(rows);

        std::FILE* pixels = std::fopen((out + "/pixels.txt").c_str(), "w");
        std::FILE* scratch = std::tmpfile();
        unsigned long long state = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 1000 && pixels != nullptr && scratch != nullptr && status == 0; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            int x = static_cast<int>((state >> 33) % static_cast<unsigned long long>(width));
            int y = static_cast<int>((state >> 13) % static_cast<unsigned long long>(height));
            unsigned char rgb[3] = {};
            std::rewind(scratch);
            if (!dump(image, x, y, 1, 1, scratch)) {
                status = fail("a pixel cannot be read");
                break;
            }
            std::rewind(scratch);
            if (std::fread(rgb, 1, 3, scratch) != 3)
                status = fail("a pixel cannot be read back");
            std::fprintf(pixels, "%d %d %d %d %d\n", x, y, rgb[0], rgb[1], rgb[2]);
        }
        if (scratch != nullptr)
            std::fclose(scratch);
        if (pixels != nullptr)
            std::fclose(pixels);

        double x = 0, y = 0, resolutionX = 0, resolutionY = 0;
        int epsg = 0;
        std::FILE* geo = std::fopen((out + "/georef.txt").c_str(), "w");
        if (geo != nullptr) {
            if (georeference(descriptor, &x, &y, &resolutionX, &resolutionY, &epsg))
                std::fprintf(geo, "%.9f %.9f %.9f %.9f %d\n", x, y, resolutionX, resolutionY, epsg);
            std::fclose(geo);
        }
        releaseImage(image, false);
        close(descriptor);
    } catch (...) {
        status = fail("the library raised an exception");
    }
    // The released image stays idle in the pool and its thread asleep: unloading shuts it down.
    dlclose(provider);
    dlclose(front);
    return status;
}
