// libFuzzer target for the platform's XML reader and writer: arbitrary bytes are parsed through
// recorders (delegating ones for odd sizes); a document that reads is written again and must read
// back to the same events; a document that does not read must raise the syntax error and nothing
// else.
#include "XmlEvents.h"

#include "platform/ZebException.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "zebxml_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    XmlEvents::Log log;
    try {
        log = XmlEvents::Parse(bytes, size % 2 == 1);
    } catch (ZebException* e) {
        check(e->GetNumber() == 530 && e->GetArgumentCount() == 3, "a parse failed with something else");
        e->Release();
        return 0;
    }
    std::string written;
    try {
        written = XmlEvents::Write(log);
        check(XmlEvents::Lines(XmlEvents::Parse(written)) == XmlEvents::Lines(log),
              "a written document reads back differently");
    } catch (ZebException* e) {
        std::fprintf(stderr, "zebxml_fuzz: %s\n", e->GetMessage().GetNarrow().c_str());
        check(false, "a document that was read could not be written and read again");
    }
    return 0;
}
