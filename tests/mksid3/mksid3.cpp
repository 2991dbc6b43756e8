// mksid3: encodes a GDAL-readable image as a generation-3 MrSID file for the decoder's tests.
// A test tool only: never installed, never linked into the library.
#include "MG3EncoderArguments.h"
#include "MG3TestEncoder.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace MrSidTest;
    try {
        Mksid3Arguments a = parseMksid3Arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (a.help) {
            std::fputs(kMksid3Usage, stdout);
            return 0;
        }
        SourceImage const source = readGdalImage(a.input);
        if (a.defaultLevels)
            a.options.levels = defaultLevels(source.width, source.height);
        EncodedImage const image = encodeImage(source, a.options);
        // The coefficients must come back through the inverse model before anything is written.
        std::vector<Band> const back = expectedDecode(image, 0);
        if (a.options.lastPlane == 31)
            for (std::size_t b = 0; b < back.size(); ++b)
                if (back[b].values != source.bands[b])
                    throw std::logic_error("band " + std::to_string(b) + " does not round-trip");
        writeSidFile(image, a.output);
        return 0;
    } catch (std::invalid_argument const& e) {
        std::fprintf(stderr, "mksid3: %s\n%s", e.what(), kMksid3Usage);
        return 2;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "mksid3: %s\n", e.what());
        return 1;
    }
}
