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
//   zeb_host <library directory> <provider module> --threads <count> <seconds> <image>[=<version>,...]...
//     reads every image once alone, then runs the threads for the seconds given: they share the
//     first image, held for the whole run and read pixel by pixel through a context of each
//     thread's own, and get, read and release every image through the pool (a few windows each
//     time), now and then unloading idle images; then shuts the front down. Each read is compared
//     with the first one. An image given with versions (files of its size that are never changed)
//     may be replaced by any of them while the threads run: each image the pool gives must then
//     read as one version throughout its life, never another's pixels or a mix, and a read or
//     an opening that raises an exception is a refusal. Prints "threads T reads R mismatches M
//     failures F refused X" and fails unless M and F are 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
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
using Forget = void (*)(const std::exception_ptr*);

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
    Forget forgetCaught = nullptr;

    // The library throws pointers to objects of its own, which only the provider can name and
    // free: the exception being handled goes to it.
    void forget() const
    {
        std::exception_ptr const caught = std::current_exception();
        if (caught && forgetCaught != nullptr)
            forgetCaught(&caught);
    }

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
        forgetCaught = symbol<Forget>(provider, "zp_forget");
        return init && exit && getImage && releaseImage && unload && open && close && sizeOf && dump && window &&
               makeContext && closeContext && pixel && georeference && forgetCaught;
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
        front.forget();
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

// An image the threads read: its path and the pixels of each version it may have.
struct Source {
    std::string path;
    std::vector<Reference> versions;
    bool changes = false; // versions were given: the file may be replaced while it is read

    int width() const { return versions[0].width; }
    int height() const { return versions[0].height; }
    unsigned all() const { return (1u << versions.size()) - 1; }
    // The versions whose pixels the window has, one bit each.
    unsigned matches(int x, int y, int w, int h, const unsigned char* got) const
    {
        unsigned found = 0;
        for (std::size_t v = 0; v < versions.size(); ++v)
            if (versions[v].equals(x, y, w, h, got))
                found |= 1u << v;
        return found;
    }
};

struct Counts {
    std::atomic<long long> reads{0};
    std::atomic<long long> mismatches{0};
    std::atomic<long long> failures{0};
    std::atomic<long long> refused{0};
};

void failure(Counts& counts, const char* what)
{
    if (counts.failures++ == 0)
        std::fprintf(stderr, "zeb_host: %s\n", what);
}

// A failed read or opening: a refusal where the file may have changed meanwhile.
void failed(Counts& counts, const Source& source, const char* what)
{
    if (source.changes)
        ++counts.refused;
    else
        failure(counts, what);
}

// A random image through the pool: a few windows, all of one version, then released (now and then
// unloaded at once).
void readThroughPool(Front& front, const std::vector<Source>& sources, Random& random, Counts& counts)
{
    const Source& source = sources[static_cast<std::size_t>(random.below(static_cast<int>(sources.size())))];
    Descriptor* descriptor = front.open(source.path.c_str(), 0);
    if (descriptor == nullptr)
        return failed(counts, source, "an image cannot be opened");
    try {
        Image* image = front.getImage(descriptor);
        if (image == nullptr) {
            front.close(descriptor);
            return failure(counts, "the library has no image pool");
        }
        int width = 0, height = 0;
        front.sizeOf(image, &width, &height);
        unsigned candidates = width == source.width() && height == source.height() ? source.all() : 0;
        if (candidates == 0)
            ++counts.mismatches;
        for (int windows = 1 + random.below(3); windows > 0 && candidates != 0; --windows) {
            int w = 1 + random.below(std::min(32, width));
            int h = 1 + random.below(std::min(32, height));
            int x = random.below(width - w + 1);
            int y = random.below(height - h + 1);
            std::vector<unsigned char> got(static_cast<std::size_t>(w) * h * 3);
            if (!front.window(image, x, y, w, h, got.data())) {
                failed(counts, source, "a window cannot be read");
                break;
            }
            candidates &= source.matches(x, y, w, h, got.data());
            if (candidates == 0)
                ++counts.mismatches;
            ++counts.reads;
        }
        front.releaseImage(image, random.below(8) == 0);
    } catch (...) {
        front.forget();
        failed(counts, source, "the library raised an exception");
    }
    front.close(descriptor);
}

// The whole image of the path as read through the pool, alone.
bool readWhole(Front& front, const std::string& path, Reference& reference)
{
    Descriptor* descriptor = front.open(path.c_str(), 0);
    if (descriptor == nullptr)
        return false;
    bool read = false;
    try {
        Image* image = front.getImage(descriptor);
        if (image != nullptr) {
            front.sizeOf(image, &reference.width, &reference.height);
            reference.rgb.resize(static_cast<std::size_t>(reference.width) * reference.height * 3);
            read = reference.width > 0 && reference.height > 0 &&
                   front.window(image, 0, 0, reference.width, reference.height, reference.rgb.data());
            front.releaseImage(image, false);
        }
    } catch (...) {
        front.forget();
        read = false;
    }
    front.close(descriptor);
    return read;
}

int stress(Front& front, int threads, double seconds, const std::vector<std::string>& images)
{
    std::vector<Source> sources(images.size());
    Descriptor* sharedDescriptor = nullptr;
    Image* shared = nullptr;
    try {
        front.init();
    } catch (...) {
        front.forget();
        return fail("the library raised an exception");
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        Source& source = sources[i];
        const std::string& word = images[i];
        const std::size_t equals = word.find('=');
        source.path = word.substr(0, equals);
        std::vector<std::string> versions;
        for (std::size_t at = equals; at != std::string::npos && at + 1 < word.size();) {
            const std::size_t comma = word.find(',', at + 1);
            versions.push_back(word.substr(at + 1, comma == std::string::npos ? std::string::npos : comma - at - 1));
            at = comma;
        }
        source.changes = !versions.empty();
        if (versions.empty())
            versions.push_back(source.path);
        if (versions.size() > 8)
            return fail("an image has more than 8 versions");
        source.versions.resize(versions.size());
        for (std::size_t v = 0; v < versions.size(); ++v) {
            if (!readWhole(front, versions[v], source.versions[v]))
                return fail("an image cannot be read");
            if (source.versions[v].width != source.width() || source.versions[v].height != source.height())
                return fail("the versions of an image differ in size");
        }
        // A file that changes while it is read may be refused; one that reads is one version.
        Reference now;
        if (source.changes && readWhole(front, source.path, now) &&
            (now.width != source.width() || now.height != source.height() ||
             source.matches(0, 0, now.width, now.height, now.rgb.data()) == 0))
            return fail("an image is none of its versions");
    }
    try {
        sharedDescriptor = front.open(sources[0].path.c_str(), 0);
        if (sharedDescriptor == nullptr)
            return fail("the shared image cannot be opened");
        shared = front.getImage(sharedDescriptor);
        if (shared == nullptr)
            return fail("the library has no image pool");
    } catch (...) {
        front.forget();
        return fail("the library raised an exception");
    }

    Counts counts;
    // The versions the shared image may still be.
    std::atomic<unsigned> sharedVersions{sources[0].all()};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            Random random{0x2545F4914F6CDD1Dull + static_cast<unsigned long long>(t) * 0x9E3779B97F4A7C15ull};
            void* context = front.makeContext(shared);
            if (context == nullptr)
                return failure(counts, "no context");
            const Source& source = sources[0];
            while (std::chrono::steady_clock::now() < deadline) {
                int what = random.below(16);
                if (what < 6) {
                    for (int i = 0; i < 64; ++i) {
                        int x = random.below(source.width());
                        int y = random.below(source.height());
                        unsigned char rgb[3] = {};
                        if (!front.pixel(context, x, y, rgb)) {
                            failed(counts, source, "a pixel cannot be read");
                            break;
                        }
                        const unsigned found = source.matches(x, y, 1, 1, rgb);
                        if ((sharedVersions.fetch_and(found) & found) == 0)
                            ++counts.mismatches;
                    }
                    ++counts.reads;
                } else if (what == 6) {
                    try {
                        front.unload(nullptr);
                    } catch (...) {
                        front.forget();
                        failure(counts, "unloading raised an exception");
                    }
                } else {
                    readThroughPool(front, sources, random, counts);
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
        front.forget();
        status = fail("shut-down raised an exception");
    }
    std::printf("threads %d reads %lld mismatches %lld failures %lld refused %lld\n", threads, counts.reads.load(),
                counts.mismatches.load(), counts.failures.load(), counts.refused.load());
    return status != 0 || counts.mismatches.load() != 0 || counts.failures.load() != 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool threaded = argc >= 7 && std::string(argv[3]) == "--threads";
    if (!threaded && argc != 5)
        return fail("usage: zeb_host <library directory> <provider module> <image> <output directory>\n"
                    "       zeb_host <library directory> <provider module> --threads <count> <seconds> "
                    "<image>[=<version>,...]...");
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
