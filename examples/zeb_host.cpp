// A host as the platform's raster provider is one: it loads a copy of the library (with its
// configuration beside it) at run time, reaches the entry points through dlsym, opens images
// through the pool and reads them, then unloads the library. It is not linked with the library;
// the library's objects are made by a small provider module that is.
//
// Usage:
//   zeb_host <library directory> <provider module> <image> <output directory>
//     dumps the image and unloads the library while the pool's expiry thread sleeps. Output:
//     rows.rgb (every row, red, green, blue bytes), pixels.txt (1000 lines "x y r g b" of pixels
//     at random places, read through one context) and georef.txt ("x y resolution-x
//     resolution-y epsg", the lower-left corner).
//   zeb_host <library directory> <provider module> --threads <count> <seconds> <image>...
//     reads every image once alone, then runs the threads for the seconds given: they share the
//     first image, held for the whole run and read pixel by pixel through a context of each
//     thread's own, and get, read and release every image through the pool, now and then
//     unloading idle images; then shuts the front down. Each read is compared with the first
//     one. Prints "threads T reads R mismatches M failures F" and fails unless M and F are 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

class Image;
class Descriptor;

using Init = void (*)();
using Exit = void (*)();
using GetImage = Image* (*)(Descriptor*);
using ReleaseImage = void (*)(const Image*, bool);
using Unload = void (*)(const wchar_t*);
using Open = Descriptor* (*)(const char*, int);
using Close = void (*)(Descriptor*);
using SizeOf = void (*)(const Image*, int*, int*);
using Dump = bool (*)(const Image*, int, int, int, int, std::FILE*);
using Window = bool (*)(const Image*, int, int, int, int, unsigned char*);
using MakeContext = void* (*)(const Image*);
using CloseContext = void (*)(void*);
using Pixel = bool (*)(void*, int, int, unsigned char*);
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

// The library's entry points and the provider's functions.
struct Front {
    void* library = nullptr;
    void* provider = nullptr;
    Init init = nullptr;
    Exit exit = nullptr;
    GetImage getImage = nullptr;
    ReleaseImage releaseImage = nullptr;
    Unload unload = nullptr;
    Open open = nullptr;
    Close close = nullptr;
    SizeOf sizeOf = nullptr;
    Dump dump = nullptr;
    Window window = nullptr;
    MakeContext makeContext = nullptr;
    CloseContext closeContext = nullptr;
    Pixel pixel = nullptr;
    Georeference georeference = nullptr;

    bool load(const std::string& directory, const char* providerPath)
    {
        std::string path = directory + "/libZebVELLSession.so";
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr) {
            fail(dlerror());
            return false;
        }
        init = symbol<Init>(library, "_ZN14ZebVELLSession21InitializeVellSessionEv");
        exit = symbol<Exit>(library, "_ZN18ZebVELLApplication15ExitApplicationEv");
        getImage = symbol<GetImage>(library, "_ZN14ZebVELLSession8GetImageEPN4Vell18FileReadDescriptorE");
        releaseImage = symbol<ReleaseImage>(library, "_ZN14ZebVELLSession12ReleaseImageEPKN4Vell5ImageEb");
        unload = symbol<Unload>(library, "_ZN14ZebVELLSession23UnloadUnreferencedImageEPKw");
        provider = dlopen(providerPath, RTLD_NOW | RTLD_LOCAL);
        if (provider == nullptr) {
            fail(dlerror());
            return false;
        }
        open = symbol<Open>(provider, "zp_open");
        close = symbol<Close>(provider, "zp_close");
        sizeOf = symbol<SizeOf>(provider, "zp_size");
        dump = symbol<Dump>(provider, "zp_dump");
        window = symbol<Window>(provider, "zp_window");
        makeContext = symbol<MakeContext>(provider, "zp_context");
        closeContext = symbol<CloseContext>(provider, "zp_context_close");
        pixel = symbol<Pixel>(provider, "zp_pixel");
        georeference = symbol<Georeference>(provider, "zp_georeference");
        return init && exit && getImage && releaseImage && unload && open && close && sizeOf && dump && window &&
               makeContext && closeContext && pixel && georeference;
    }

    // The provider first: its objects are gone by then, and it uses the library.
    void unloadAll()
    {
        if (provider != nullptr)
            dlclose(provider);
        if (library != nullptr)
            dlclose(library);
    }
};

// A small linear congruential generator: each thread its own.
struct Random {
    unsigned long long state;
    int below(int n)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<unsigned long long>(n));
    }
};

int dumpImage(Front& front, const char* path, const std::string& out)
{
    int status = 0;
    try {
        front.init();
        Descriptor* descriptor = front.open(path, 0);
        if (descriptor == nullptr)
            return fail("the image cannot be opened");
        Image* image = front.getImage(descriptor);
        if (image == nullptr)
            return fail("the library has no image pool");
        int width = 0, height = 0;
        front.sizeOf(image, &width, &height);

        std::FILE* rows = std::fopen((out + "/rows.rgb").c_str(), "wb");
        if (rows == nullptr || !front.dump(image, 0, 0, width, height, rows))
            status = fail("rows cannot be dumped");
        if (rows != nullptr && std::fclose(rows) != 0)
            status = fail("rows cannot be written");

        std::FILE* pixels = std::fopen((out + "/pixels.txt").c_str(), "w");
        void* context = front.makeContext(image);
        Random random{0x9E3779B97F4A7C15ull};
        for (int i = 0; i < 1000 && pixels != nullptr && context != nullptr && status == 0; ++i) {
            int x = random.below(width);
            int y = random.below(height);
            unsigned char rgb[3] = {};
            if (!front.pixel(context, x, y, rgb))
                status = fail("a pixel cannot be read");
            std::fprintf(pixels, "%d %d %d %d %d\n", x, y, rgb[0], rgb[1], rgb[2]);
        }
        if (context == nullptr)
            status = fail("no context");
        else
            front.closeContext(context);
        if (pixels != nullptr)
            std::fclose(pixels);

        double x = 0, y = 0, resolutionX = 0, resolutionY = 0;
        int epsg = 0;
        std::FILE* geo = std::fopen((out + "/georef.txt").c_str(), "w");
        if (geo != nullptr) {
            if (front.georeference(descriptor, &x, &y, &resolutionX, &resolutionY, &epsg))
                std::fprintf(geo, "%.9f %.9f %.9f %.9f %d\n", x, y, resolutionX, resolutionY, epsg);
            std::fclose(geo);
        }
        front.releaseImage(image, false);
        front.close(descriptor);
    } catch (...) {
        status = fail("the library raised an exception");
    }
    // The released image stays idle in the pool and its thread asleep: unloading shuts it down.
    return status;
}

// One image as first read: its size and red, green, blue bytes.
struct Reference {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    bool equals(int x, int y, int w, int h, const unsigned char* got) const
    {
        for (int r = 0; r < h; ++r, got += static_cast<std::size_t>(w) * 3) {
            const unsigned char* want = &rgb[(static_cast<std::size_t>(y + r) * width + x) * 3];
            for (int i = 0; i < w * 3; ++i)
                if (got[i] != want[i])
                    return false;
        }
        return true;
    }
};

struct Counts {
    std::atomic<long long> reads{0};
    std::atomic<long long> mismatches{0};
    std::atomic<long long> failures{0};
};

void failure(Counts& counts, const char* what)
{
    if (counts.failures++ == 0)
        std::fprintf(stderr, "zeb_host: %s\n", what);
}

// A window of a random image through the pool, released again (now and then unloaded at once).
void readThroughPool(Front& front, const std::vector<std::string>& files, const std::vector<Reference>& references,
                     Random& random, Counts& counts)
{
    int f = random.below(static_cast<int>(files.size()));
    Descriptor* descriptor = front.open(files[static_cast<std::size_t>(f)].c_str(), 0);
    if (descriptor == nullptr)
        return failure(counts, "an image cannot be opened");
    try {
        Image* image = front.getImage(descriptor);
        if (image == nullptr) {
            front.close(descriptor);
            return failure(counts, "the library has no image pool");
        }
        const Reference& reference = references[static_cast<std::size_t>(f)];
        int w = 1 + random.below(std::min(32, reference.width));
        int h = 1 + random.below(std::min(32, reference.height));
        int x = random.below(reference.width - w + 1);
        int y = random.below(reference.height - h + 1);
        std::vector<unsigned char> got(static_cast<std::size_t>(w) * h * 3);
        if (!front.window(image, x, y, w, h, got.data()))
            failure(counts, "a window cannot be read");
        else if (!reference.equals(x, y, w, h, got.data()))
            ++counts.mismatches;
        ++counts.reads;
        front.releaseImage(image, random.below(8) == 0);
    } catch (...) {
        failure(counts, "the library raised an exception");
    }
    front.close(descriptor);
}

int stress(Front& front, int threads, double seconds, const std::vector<std::string>& files)
{
    std::vector<Reference> references(files.size());
    Descriptor* sharedDescriptor = nullptr;
    Image* shared = nullptr;
    try {
        front.init();
        for (std::size_t i = 0; i < files.size(); ++i) {
            Descriptor* descriptor = front.open(files[i].c_str(), 0);
            if (descriptor == nullptr)
                return fail("an image cannot be opened");
            Image* image = front.getImage(descriptor);
            if (image == nullptr)
                return fail("the library has no image pool");
            Reference& reference = references[i];
            front.sizeOf(image, &reference.width, &reference.height);
            reference.rgb.resize(static_cast<std::size_t>(reference.width) * reference.height * 3);
            bool read = front.window(image, 0, 0, reference.width, reference.height, reference.rgb.data());
            front.releaseImage(image, false);
            front.close(descriptor);
            if (!read || reference.width == 0 || reference.height == 0)
                return fail("an image cannot be read");
        }
        sharedDescriptor = front.open(files[0].c_str(), 0);
        if (sharedDescriptor == nullptr)
            return fail("the shared image cannot be opened");
        shared = front.getImage(sharedDescriptor);
        if (shared == nullptr)
            return fail("the library has no image pool");
    } catch (...) {
        return fail("the library raised an exception");
    }

    Counts counts;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            Random random{0x2545F4914F6CDD1Dull + static_cast<unsigned long long>(t) * 0x9E3779B97F4A7C15ull};
            void* context = front.makeContext(shared);
            if (context == nullptr)
                return failure(counts, "no context");
            const Reference& reference = references[0];
            while (std::chrono::steady_clock::now() < deadline) {
                int what = random.below(16);
                if (what < 6) {
                    for (int i = 0; i < 64; ++i) {
                        int x = random.below(reference.width);
                        int y = random.below(reference.height);
                        unsigned char rgb[3] = {};
                        if (!front.pixel(context, x, y, rgb))
                            failure(counts, "a pixel cannot be read");
                        else if (!reference.equals(x, y, 1, 1, rgb))
                            ++counts.mismatches;
                    }
                    ++counts.reads;
                } else if (what == 6) {
                    try {
                        front.unload(nullptr);
                    } catch (...) {
                        failure(counts, "unloading raised an exception");
                    }
                } else {
                    readThroughPool(front, files, references, random, counts);
                }
            }
            front.closeContext(context);
        });
    for (std::thread& thread : running)
        thread.join();

    int status = 0;
    try {
        front.releaseImage(shared, false);
        front.close(sharedDescriptor);
        front.exit();
    } catch (...) {
        status = fail("shut-down raised an exception");
    }
    std::printf("threads %d reads %lld mismatches %lld failures %lld\n", threads, counts.reads.load(),
                counts.mismatches.load(), counts.failures.load());
    return status != 0 || counts.mismatches.load() != 0 || counts.failures.load() != 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool threaded = argc >= 7 && std::string(argv[3]) == "--threads";
    if (!threaded && argc != 5)
        return fail("usage: zeb_host <library directory> <provider module> <image> <output directory>\n"
                    "       zeb_host <library directory> <provider module> --threads <count> <seconds> <image>...");
    Front front;
    int status = 1;
    if (front.load(argv[1], argv[2])) {
        if (threaded) {
            int threads = std::atoi(argv[4]);
            double seconds = std::atof(argv[5]);
            std::vector<std::string> files(argv + 6, argv + argc);
            status = threads < 1 || seconds < 0 || files.empty() ? fail("threads, seconds and images are needed")
                                                                  : stress(front, threads, seconds, files);
        } else {
            status = dumpImage(front, argv[3], argv[4]);
        }
    }
    front.unloadAll();
    return status;
}
