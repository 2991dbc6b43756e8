// Loads the library named on the command line and prints the file of every object then loaded,
// one a line; exits 1 with the loader's message when the library cannot be loaded.
#include <cstdio>

#include <dlfcn.h>
#include <link.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("%s\n", dlerror());
        return 1;
    }
    struct link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return 1;
    while (map->l_prev != nullptr)
        map = map->l_prev;
    for (; map != nullptr; map = map->l_next)
        std::printf("%s\n", map->l_name);
    return 0;
}
