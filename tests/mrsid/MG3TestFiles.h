// Helpers of the MG3 container tests: packets and files laid out byte by byte as the library's
// writer lays them out, memory streams over them, and the independent packet lister.
#ifndef VELL_TESTS_MRSID_MG3TESTFILES_H
#define VELL_TESTS_MRSID_MG3TESTFILES_H

#include "MG3TestStreams.h"
#include "PythonScript.h"
#include "TestSupport.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioStreamUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace MG3Test {

using Bytes = std::vector<unsigned char>;
using MrSidTest::memoryStream;
using MrSidTest::streamContents;

inline void append(Bytes& to, Bytes const& more) { to.insert(to.end(), more.begin(), more.end()); }

inline void putBE(Bytes& to, unsigned long long value, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        to.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline Bytes be32(unsigned long long value)
{
    Bytes b;
    putBE(b, value, 4);
    return b;
}

// A packet: the header with the narrowest field widths and an 8-byte data length (the data's
// own length unless one is given), then the data.
struct Packet {
    unsigned kind = 0;
    Bytes data;
    unsigned sub = 0;
    unsigned subsub = 0;
    unsigned image = 0;
    unsigned char major = 0;
    unsigned char minor = 0;
    long long length = -2;

    Bytes bytes() const
    {
        auto width = [](unsigned v) -> unsigned { return v == 0 ? 0 : v < 256 ? 1 : v < 65536 ? 2 : 4; };
        auto code = [](unsigned w) -> unsigned { return w == 0 ? 0 : w == 1 ? 1 : w == 2 ? 2 : 3; };
        bool const versions = major != 0 || minor != 0;
        Bytes out{static_cast<unsigned char>(kind | (versions ? 0x40 : 0)),
                  static_cast<unsigned char>(code(width(sub)) << 6 | code(width(subsub)) << 4 | (image != 0 ? 4 : 0) | 3)};
        putBE(out, sub, width(sub));
        putBE(out, subsub, width(subsub));
        if (image != 0)
            putBE(out, image, 4);
        if (versions)
            out.insert(out.end(), {major, minor});
        putBE(out, length == -2 ? data.size() : static_cast<unsigned long long>(length), 8);
        append(out, data);
        return out;
    }
};

inline Packet header(unsigned image, Bytes data = {}) { return Packet{1, std::move(data), 0, 0, image}; }
inline Packet planeset(unsigned image) { return Packet{4, {}, 0, 0, image}; }
inline Packet mg2(unsigned image, Bytes data) { return Packet{7, std::move(data), 0, 0, image}; }
// A metadata packet holding the bytes behind their length word.
inline Packet metadata(unsigned sub, unsigned subsub, unsigned image, Bytes const& bytes)
{
    Packet p{2, be32(bytes.size()), sub, subsub, image};
    append(p.data, bytes);
    return p;
}

inline Bytes identifier() { return {'m', 's', 'i', 'd', 3, 0, 26, 't'}; }

inline Bytes file(std::vector<Packet> const& packets)
{
    Bytes out = identifier();
    for (Packet const& p : packets)
        append(out, p.bytes());
    return out;
}

inline void writeFile(std::string const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The lines of tests/mrsid/mg3_list.py for the file (with --digest when asked), and its exit
// status.
inline std::vector<std::string> pythonListing(std::string const& path, bool digest, int& exitStatus)
{
    return MrSidTest::runPythonScript("mg3_list.py", (digest ? "--digest " : "") + path, exitStatus);
}

} // namespace MG3Test

#endif
