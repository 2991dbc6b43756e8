// A MrSID file held open by the codec while it changes on disk. The read file keeps the
// descriptor of its opening, shared by its frames and their row iterators: what leaves the file's
// content alone (its mode, owner, attributes, access time, links or name, its removal or its
// replacement by another file under its name) leaves every later row as it was; a change of its
// size or modification time makes every later strip raise FormatCodecException type 8 saying that
// the file has changed since it was opened.

#include "MrSidRows.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "MGClaimFiles.h"
#include "TestSupport.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Codec = Vell::FormatCodecException;
using MrSidTestRows::Rows;

class MrSidHeldFiles : public VellTest::SessionTest {
protected:
    std::unique_ptr<Vell::ReadImageFileInterface> open(std::string const& path)
    {
        Vell::FileSpecifier spec = VellTest::pathSpec(path);
        return std::unique_ptr<Vell::ReadImageFileInterface>(codec.openImage(&spec));
    }

    MrSidFormatCodec codec;
};

} // namespace

TEST_F(MrSidHeldFiles, ReadOnUntilTheContentChangesThenSaySo)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    std::string const held = dir.file("held.sid");
    std::string const away = dir.file("away.sid");
    // A time of its own, so that a change within the clock's tick shows.
    timespec const opened[2] = {{1000000000, 0}, {1000000000, 0}};
    enum How {
        kModeChanged,
        kOwnerChanged,
        kAttributeSet,
        kAccessTimeChanged,
        kHardLinked,
        kRenamedAway,
        kRemoved,
        kRenamedOver,
        kTouched,
        kRewrittenAtItsSize,
        kRewritten,
    };
    struct Case {
        char const* what;
        How how;
    };
    Case const cases[] = {{"chmod", kModeChanged},
                          {"chown", kOwnerChanged},
                          {"setxattr", kAttributeSet},
                          {"touch -a", kAccessTimeChanged},
                          {"ln", kHardLinked},
                          {"mv away", kRenamedAway},
                          {"rm", kRemoved},
                          {"mv over", kRenamedOver},
                          {"touch", kTouched},
                          {"rewritten in place at its size", kRewrittenAtItsSize},
                          {"rewritten as another image", kRewritten}};
    for (int generation : {2, 3}) {
        std::string const original = dir.file("original" + std::to_string(generation) + ".sid");
        std::string const other = dir.file("other" + std::to_string(generation) + ".sid");
        MrSidClaims::writePicture(original, generation, 1);
        MrSidClaims::writePicture(other, generation, 2);
        Rows expected;
        {
            std::unique_ptr<Vell::ReadImageFileInterface> file = open(original);
            ASSERT_NE(file, nullptr);
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            expected = MrSidTestRows::iterate(*rows, 0, 0, 239, 319);
        }
        for (Case const& c : cases) {
            SCOPED_TRACE("generation " + std::to_string(generation) + ", " + c.what);
            for (std::string const& path : {held, away, held + ".link"})
                fs::remove(path);
            fs::copy_file(original, held);
            ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), opened, 0), 0);
            std::unique_ptr<Vell::ReadImageFileInterface> file = open(held);
            ASSERT_NE(file, nullptr);
            std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
            ASSERT_NE(frame, nullptr);
            std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
            // A window before the change: the file has been decoded from.
            EXPECT_EQ(MrSidTestRows::iterate(*rows, 0, 0, 15, 319), Rows(expected.begin(), expected.begin() + 16));

            switch (c.how) {
            case kModeChanged: fs::permissions(held, fs::perms::none); break;
            // Only root gives a file away; not every file system takes user attributes.
            case kOwnerChanged:
                if (::chown(held.c_str(), 65534, 65534) != 0)
                    continue;
                break;
            case kAttributeSet:
                if (::setxattr(held.c_str(), "user.vell", "1", 1, 0) != 0)
                    continue;
                break;
            case kAccessTimeChanged: {
                timespec const times[2] = {{2000000000, 0}, {0, UTIME_OMIT}};
                ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), times, 0), 0);
                break;
            }
            case kHardLinked: fs::create_hard_link(held, held + ".link"); break;
            case kRenamedAway: fs::rename(held, away); break;
            case kRemoved: fs::remove(held); break;
            case kRenamedOver:
                fs::copy_file(other, held + ".new");
                fs::rename(held + ".new", held);
                break;
            case kTouched: ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), nullptr, 0), 0); break;
            case kRewrittenAtItsSize: {
                std::fstream f(held, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(-1, std::ios::end);
                f.put('\x5A');
                break;
            }
            case kRewritten: fs::copy_file(other, held, fs::copy_options::overwrite_existing); break;
            }

            if (c.how < kTouched) {
                EXPECT_EQ(MrSidTestRows::iterate(*rows, 0, 0, 239, 319), expected);
                // Another frame and iterator of the same opening read the same.
                std::unique_ptr<Vell::ReadImageFileFrameInterface> second(file->getFrame(0));
                std::unique_ptr<Vell::RowIteratorInterface> more(second->getRowIterator());
                EXPECT_EQ(MrSidTestRows::iterate(*more, 100, 0, 239, 319),
                          Rows(expected.begin() + 100, expected.end()));
                continue;
            }
            std::string const message = "MrSID file \"" + held + "\" has changed since it was opened";
            EXPECT_VELL_THROW(MrSidTestRows::iterate(*rows, 0, 0, 239, 319), Codec, message.c_str(),
                              Codec::kCorruptImageFile);
            std::unique_ptr<Vell::RowIteratorInterface> more(frame->getRowIterator());
            EXPECT_VELL_THROW(MrSidTestRows::iterate(*more, 200, 0, 239, 319), Codec, message.c_str(),
                              Codec::kCorruptImageFile);
        }
    }
}

// One descriptor for a read file, however many frames and iterators read it; none once it is
// gone.
TEST_F(MrSidHeldFiles, OneDescriptorForAnOpening)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    for (int generation : {2, 3}) {
        SCOPED_TRACE("generation " + std::to_string(generation));
        std::string const path = dir.file("shared" + std::to_string(generation) + ".sid");
        MrSidClaims::writePicture(path, generation, 3);
        int const baseline = VellTest::openDescriptors();
        {
            std::unique_ptr<Vell::ReadImageFileInterface> file = open(path);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(VellTest::openDescriptors(), baseline + 1);
            std::vector<std::unique_ptr<Vell::ReadImageFileFrameInterface>> frames;
            std::vector<std::unique_ptr<Vell::RowIteratorInterface>> iterators;
            for (int i = 0; i < 3; ++i) {
                frames.emplace_back(file->getFrame(0));
                for (int k = 0; k < 3; ++k)
                    iterators.emplace_back(frames.back()->getRowIterator());
            }
            for (std::size_t i = 0; i < iterators.size(); ++i) {
                int const top = static_cast<int>(i) * 20;
                EXPECT_EQ(MrSidTestRows::iterate(*iterators[i], top, 0, top + 30, 319).size(), 31u);
            }
            EXPECT_EQ(VellTest::openDescriptors(), baseline + 1);
        }
        EXPECT_EQ(VellTest::openDescriptors(), baseline);
    }
}
