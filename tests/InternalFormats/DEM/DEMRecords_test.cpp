// DEM records read from and written to streams: line-end tolerance, the last record, backward
// reads and failing writes.
#include "InternalFormats/DEM/DEMFileIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A stream over the given bytes, positioned at the start.
struct Stream {
    // std::tmpfile opens its file for update in binary mode, so the CR and LF bytes under test are
    // stored untranslated. The rewind is also what C requires between writing to a stream and
    // reading from it.
    explicit Stream(std::string const& bytes) : file(std::tmpfile())
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    }
    ~Stream() { std::fclose(file); }
    // Copies are deleted because two objects holding the same FILE pointer would both close it.
    Stream(Stream const&) = delete;
    Stream& operator=(Stream const&) = delete;

    std::FILE* file;
};

// Blanks fill the text up to the record length; resize would also cut a text longer than that, so
// callers pass at most 1024 characters.
std::string padded(std::string text, std::size_t length = 1024)
{
    text.resize(length, ' ');
    return text;
}

// Three records: full length, ending in a digit, and with trailing spaces.
std::vector<std::string> sampleRecords()
{
    // The Z in the last column leaves nothing to strip, so this record stays 1024 characters in
    // the short-line cases too. The second record has 12 + 500 + 1 = 513 characters before its
    // padding, and its inner run of 500 blanks must survive.
    std::string full(1024, 'a');
    full[0] = 'A';
    full[1023] = 'Z';
    return {full, padded("     1     2" + std::string(500, ' ') + "9"), padded("third record")};
}

std::vector<std::string> readAll(std::FILE* file)
{
    std::vector<std::string> records;
    char buffer[1025];
    // The limit of ten ends the loop even if the reader never reports the end of the file; the
    // surplus records then fail the caller's comparison. The explicit length of 1024 means that no
    // terminator is needed in the buffer.
    while (records.size() < 10 && DEMFileIO::GetDEMRecord(nullptr, file, buffer, true, 1024))
        records.emplace_back(buffer, 1024);
    return records;
}

std::string rstrip(std::string text)
{
    // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

TEST(DEMRecordReading, EveryLineEndConventionReadsTheSameRecords)
{
    struct Case {
        char const* name;
        char const* lineEnd;
        // Stripping needs a line end between records: without one, the full length of 1024 is all
        // that separates them.
        bool strip;
        bool finalLineEnd;
    } const cases[] = {
        {"no line ends", "", false, false},
        {"LF", "\n", false, true},
        {"CR LF", "\r\n", false, true},
        {"CR", "\r", false, true},
        {"short lines, LF", "\n", true, true},
        {"short lines, CR LF", "\r\n", true, true},
        {"short lines, CR", "\r", true, true},
        {"short lines, no final line end", "\n", true, false},
        {"short lines, blank lines after the last", "\n\n\r\n", true, true},
    };
    std::vector<std::string> const records = sampleRecords();
    for (auto const& c : cases) {
        std::string bytes;
        for (std::size_t i = 0; i < records.size(); ++i) {
            bytes += c.strip ? rstrip(records[i]) : records[i];
            // The line end also goes between records, so in the case with blank lines the run
            // "\n\n\r\n" stands after the first and second records as well and must not yield
            // empty records there.
            if (i + 1 < records.size() || c.finalLineEnd)
                bytes += c.lineEnd;
        }
        Stream stream(bytes);
        EXPECT_EQ(readAll(stream.file), records) << c.name;
    }
}

TEST(DEMRecordReading, ShortLinesAreRecordsWhateverTheirNumber)
{
    std::string bytes;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        std::string line = std::string(static_cast<std::size_t>(i * 37 % 1000), '-') + std::to_string(i);
        // The three conventions alternate within one file. A line ending in CR is followed by a
        // dash of the next line, so that CR cannot be taken for half of a CR LF pair.
        bytes += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        expected.push_back(padded(line));
    }
    Stream stream(bytes);
    char buffer[1025];
    for (auto const& record : expected) {
        ASSERT_TRUE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024));
        EXPECT_EQ(std::string(buffer, 1024), record);
    }
    EXPECT_FALSE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024));
}

TEST(DEMRecordReading, ACutLastRecordIsPaddedAndThenTheFileEnds)
{
    // The file has 1028 bytes: one full record and four characters without a line end, which count
    // as a record of their own.
    Stream stream(std::string(1024, 'x') + "tail");
    char buffer[1025];
    ASSERT_TRUE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024));
    ASSERT_TRUE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024));
    EXPECT_EQ(std::string(buffer, 1024), padded("tail"));
    EXPECT_FALSE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024));

    Stream empty("");
    EXPECT_FALSE(DEMFileIO::GetDEMRecord(nullptr, empty.file, buffer, true, 1024));
    // A request for zero characters succeeds even at the end of an empty file, where a request for
    // 1024 fails.
    EXPECT_TRUE(DEMFileIO::GetDEMRecord(nullptr, empty.file, buffer, true, 0));
    EXPECT_FALSE(DEMFileIO::GetDEMRecord(nullptr, nullptr, buffer, true, 1024));
    EXPECT_FALSE(DEMFileIO::GetDEMRecord(nullptr, empty.file, nullptr, true, 1024));
}

TEST(DEMRecordReading, BackwardReadsStepTowardsTheStart)
{
    for (char const* lineEnd : {"", "\n", "\r\n"}) {
        std::vector<std::string> const records = sampleRecords();
        std::string bytes;
        // Without line ends the records keep their full length, since stepping back then has
        // nothing but the length to go by.
        for (auto const& record : records)
            bytes += (*lineEnd ? rstrip(record) : record) + lineEnd;
        Stream stream(bytes);
        // Besides checking the forward direction, this leaves the stream at its end, where the
        // backward reads have to start.
        ASSERT_EQ(readAll(stream.file), records);
        char buffer[1025];
        // The index is unsigned, so it is tested before it is decremented: the body sees 2, 1 and
        // 0, and the loop ends without using the wrapped value.
        for (std::size_t i = records.size(); i-- > 0;) {
            ASSERT_TRUE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, false, 1024)) << i;
            EXPECT_EQ(std::string(buffer, 1024), records[i]) << "record " << i << " '" << lineEnd << "'";
        }
        EXPECT_FALSE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, false, 1024));
    }
}

TEST(DEMRecordReading, TheLastRecordIsFoundAndThePositionKept)
{
    struct Case {
        char const* name;
        std::string bytes;
        std::string last;
    } const cases[] = {
        {"no line ends", std::string(1024, 'a') + std::string(1024, 'b') + padded("record C"), padded("record C")},
        {"LF", padded("A") + "\n" + padded("B") + "\n" + padded("record C") + "\n", padded("record C")},
        {"short lines, trailing line ends", "A\r\nB\r\nrecord C\r\n\r\n\n", padded("record C")},
        {"short lines, CR", "A\rB\rrecord C", padded("record C")},
        {"one record", padded("only"), padded("only")},
    };
    for (auto const& c : cases) {
        Stream stream(c.bytes);
        char buffer[1025];
        ASSERT_TRUE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024)) << c.name;
        std::string first(buffer, 1024);
        // Taken after one forward read, so the search for the last record has a position other
        // than the start to restore.
        long position = std::ftell(stream.file);
        ASSERT_TRUE(DEMFileIO::GetLastDEMRecord(nullptr, stream.file, buffer, 1024)) << c.name;
        EXPECT_EQ(std::string(buffer, 1024), c.last) << c.name;
        EXPECT_EQ(std::ftell(stream.file), position) << c.name;
        // Reading goes on after the record read before.
        std::rewind(stream.file);
        // After the rewind the first record must come back unchanged, which shows that the search
        // left nothing in the stream that alters later reads.
        ASSERT_TRUE(DEMFileIO::GetDEMRecord(nullptr, stream.file, buffer, true, 1024));
        EXPECT_EQ(std::string(buffer, 1024), first);
    }
    Stream lineEndsOnly("\r\n\n");
    char buffer[1025];
    EXPECT_FALSE(DEMFileIO::GetLastDEMRecord(nullptr, lineEndsOnly.file, buffer, 1024));
}

TEST(DEMRecordWriting, WritesTheRecordAsItIsAndReportsFailures)
{
    std::FILE* file = std::tmpfile();
    std::string const record = padded("header");
    ASSERT_TRUE(DEMFileIO::PutDEMRecord(nullptr, file, record.data(), 1024));
    // Writing zero characters succeeds and adds nothing. The position of 1024 below therefore also
    // shows that no line end follows the record.
    ASSERT_TRUE(DEMFileIO::PutDEMRecord(nullptr, file, record.data(), 0));
    EXPECT_EQ(std::ftell(file), 1024);
    std::fclose(file);

    // No room on the device: an unbuffered stream sees the failure at once.
    std::FILE* full = std::fopen("/dev/full", "w");
    // Linux provides this device, whose writes fail for lack of space. Where it does not exist,
    // the test stops here before a null stream reaches setvbuf.
    ASSERT_NE(full, nullptr);
    // The buffering mode has to be set before any other operation on the stream.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(DEMFileIO::PutDEMRecord(nullptr, full, record.data(), 1024));
    std::fclose(full);

    EXPECT_FALSE(DEMFileIO::PutDEMRecord(nullptr, nullptr, record.data(), 1024));
}

TEST(DEMRecordOperations, APlatformHandleIsNeverUsed)
{
    Stream stream(padded("record"));
    char buffer[1025] = {};
    int handle = 0;
    // The stream holds a complete record and the buffer is valid, so the handle being non-null is
    // what makes these three calls fail. The position of 0 afterwards shows that the stream was
    // neither read nor written.
    EXPECT_FALSE(DEMFileIO::GetDEMRecord(&handle, stream.file, buffer, true, 1024));
    EXPECT_FALSE(DEMFileIO::GetLastDEMRecord(&handle, stream.file, buffer, 1024));
    EXPECT_FALSE(DEMFileIO::PutDEMRecord(&handle, stream.file, buffer, 1024));
    EXPECT_EQ(std::ftell(stream.file), 0);
}

} // namespace
