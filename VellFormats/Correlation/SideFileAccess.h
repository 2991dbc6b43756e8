// File access and number parsing shared by the side-file readers and writers.
#ifndef VELLFORMATS_CORRELATION_SIDEFILEACCESS_H
#define VELLFORMATS_CORRELATION_SIDEFILEACCESS_H

#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/Correlation/CorrelationUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SideFile {

// A single-byte text as a buffer (terminator counted) and as a plain-path specifier.
Vell::StringBuffer buffer(std::string const& text);
Vell::FileSpecifier pathSpecifier(std::string const& path);

// The parts of a path as splitpath gives them.
struct PathParts {
    explicit PathParts(std::string const& path);
    // The path of `name` and `extension` (either may be null) in this directory; empty when it
    // does not fit or the split path was too long to name anything.
    std::string join(char const* name, char const* extension) const;

    bool fits;

    char drive[kCorrelationPathPartBytes];
    char dir[kCorrelationPathPartBytes];
    char fname[kCorrelationPathPartBytes];
    char ext[kCorrelationPathPartBytes];
};

// Whether the path names a regular file this process may read. Directories, devices and pipes
// are never side files.
bool isReadableFile(std::string const& path);

// Whether a side file may be at the path: a readable regular file, or one the system could not
// examine for want of memory, which only an opening can tell (openForReading says why).
bool mayBeSideFile(std::string const& path);

// Opens a side file for reading (Vell::openRegularFile); -1 when there is none to read: absent,
// not a regular file, not readable. A side file that is there is never taken for one that is not:
// an opening the system refuses for want of descriptors or memory (EMFILE, ENFILE, ENOMEM) raises
// FileDescriptorException* type 4 (kInvalidFile), "<where>: "<path>" cannot be opened: <reason>",
// as the opening of a refused image file does, unless the path names no readable file
// (mayBeSideFile), which then reads as no side file.
int openForReading(char const* where, std::string const& path);

// Whether a new file could be made at the path (the codecs' file-name test): it is made
// exclusively, so that an existing file is never touched, and removed again.
bool canCreateFile(std::string const& path);

// Reads exactly `count` bytes at `offset`; false when fewer are there or the offset is invalid.
bool readAt(int fd, long long offset, unsigned char* bytes, std::size_t count);

// Writes all `count` bytes at the file position; false at the first failing write.
bool writeAll(int fd, unsigned char const* bytes, std::size_t count);

// The whole file as zero-terminated text when it is a readable regular file of minBytes to
// maxBytes bytes. Opened through openForReading, which raises for want of descriptors or memory.
bool readTextFile(char const* where, std::string const& path, long long minBytes, long long maxBytes,
                  std::vector<char>& text);

// The text of a side file's refusal: "<what>: "<path>": <reason>", the system's for `error`.
std::string failureText(char const* what, std::string const& path, std::string const& reason);
std::string failureText(char const* what, std::string const& path, int error);
// Raises FileIOException* type 5 (kWriteError) with failureText.
[[noreturn]] void raiseFailure(char const* what, std::string const& path, std::string const& reason);
[[noreturn]] void raiseFailure(char const* what, std::string const& path, int error);

// What a side file's writer raises when the system refuses to create it for want of descriptors or
// memory: FileIOException* type 5 (kWriteError), "File Create Error: "<path>": <reason>". Nothing
// for any other error, which the writer reports as before.
void refuseCreationForWant(std::string const& path, int error);

// Numbers in side files always use the "C" conventions (a "." before the decimals), whatever
// locale the host process runs in; the standard formatted I/O obeys this while one lives.
class ClassicNumbers {
public:
    ClassicNumbers();
    ~ClassicNumbers();
    ClassicNumbers(ClassicNumbers const&) = delete;
    ClassicNumbers& operator=(ClassicNumbers const&) = delete;

private:
    void* mPrevious;
};

// Past the white space (as isspace in the "C" locale has it) at the text.
char const* skipSpace(char const* text);

// Reads a number the way "%lf" does (white space skipped first) while a ClassicNumbers lives;
// answers where it ended, or null when there was no number or it is not finite.
char const* scanNumber(char const* text, double& value);

// Little-endian values of the binary side files.
std::uint16_t loadLE16(unsigned char const* p);
std::uint32_t loadLE32(unsigned char const* p);
double loadLEDouble(unsigned char const* p);
void storeLE16(unsigned char* p, std::uint16_t value);
void storeLE32(unsigned char* p, std::uint32_t value);
void storeLEDouble(unsigned char* p, double value);

constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

} // namespace SideFile

#endif
