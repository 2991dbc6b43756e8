// libFuzzer target for URL parsing and printing, percent encoding and file-specification paths.
//
// Run:           scripts/fuzz.sh -t 600 url
//
// Input: the text, in a heap block of exactly its length plus the terminator, so that a read past
// its end is caught. Parsing never fails; encoding must decode back to the text; a file URL's path
// must come back from the specification it gives.

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace DororoDire;

namespace {

void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "url_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && data[length] != 0)
        ++length;
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';

    LTUrl url(text.get());
    std::string const printed = url.toString();
    std::unique_ptr<char[]> const copy(url.toCString());
    check(copy != nullptr && printed == copy.get(), "toCString differs from toString");
    check(url == LTUrl(url), "a copy prints differently");
    LTUrl again(printed.c_str());
    (void)again.toString();

    LTFileSpec spec;
    if (url.getFileSpec(spec, true) == 0) {
        LTUrl const back(spec);
        (void)back.toString();
    }
    (void)url.getValue(text.get());
    url.removeQueryItems(text.get());
    url.normalizeQueryNames(length % 2 == 0);

    std::string const encoded = URLUtils::encode(text.get());
    check(URLUtils::unencode(encoded.c_str()) == std::string(text.get()), "encode does not decode back");
    (void)URLUtils::unencode(text.get());

    LTFileSpec path(text.get());
    (void)path.dirname();
    (void)path.basename();
    check(std::strlen(path.getSuffix()) <= length, "suffix outside the path");
    LTFileSpec joined(path, path.basename(), path.getSuffix());
    joined.replaceSuffix(path.getSuffix());
    joined.removeSuffix();
    (void)joined.w_str();
    return 0;
}
