// Runs the front as a host would, one word of its command line at a time, and prints what each
// step gives, one line a step. Run with the library (and its configuration) found first on
// LD_LIBRARY_PATH, so that the front looks for its configuration beside that copy.
//
//   init | exit | config | session | codec NAME | decodable NAME | ls DIR | copy FROM TO |
//   image PATH FRAME | nullimage | cd DIR
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"
#include "platform/ZebException.h"
#include "platform/ZebUtf8.h"
#include "src/Session/ZebVELLApplication.h"
#include "src/Session/ZebVELLSession.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Drives the front from a list of words: main walks the list, and step carries out one word, takes
// its arguments and moves the shared index past them. The front keeps its session and codecs in
// static state, so what a word finds depends on the words before it. Exceptions from the front or
// the library become output lines in main, and the run goes on with the next word.
std::wstring wide(const std::string& text) { return ZebUtf8ToWide(text.data(), text.size()); }

// A buffer without data gives an empty string. Otherwise the bytes are cut at the first NUL, since
// the count may take in a terminator; with no NUL, find gives npos and substr keeps everything.
std::string text(const Vell::StringBuffer& s)
{
    std::string t(reinterpret_cast<const char*>(s.data()), s.data() != nullptr ? std::size_t(s.numDataBytes()) : 0);
    return t.substr(0, t.find('\0'));
}

// The codec's slot among the front's codecs (0 TIFF ... 6 JPEG 2000), or "null".
std::string codecName(Vell::ImageFormatCodec* codec)
{
    if (codec == nullptr)
        return "null";
    for (int i = 0; i < ZebVELLApplication::kCodecSlots; ++i)
        if (ZebVELLApplication::m_codecs[i] == codec)
            return "slot " + std::to_string(i);
    return "stranger";
}

// Leaves i on the last word it used, and main's loop steps on from there: a copy at index 3 reads
// words 4 and 5 and leaves i at 5.
void step(const std::vector<std::string>& words, std::size_t& i)
{
    const std::string& word = words[i];
    if (word == "init") {
        ZebVELLSession::InitializeVellSession();
        std::printf("init ok\n");
    } else if (word == "exit") {
        ZebVELLApplication::ExitApplication();
        std::printf("exit ok\n");
    } else if (word == "config") {
        std::printf("config %ls\n", ZebVELLApplication::GetConfigurationFileName());
    } else if (word == "session") {
        Vell::VELLSettingsInterface* s = ZebVELLSession::GetVellSession();
        if (s == nullptr) {
            std::printf("session none\n");
            return;
        }
        std::printf("session delay %d direct %d keep %d tiles %d codecs %d\n", int(s->delayLoadBehavior()),
                    int(s->isDirectLoadEnabled()), int(s->keepingImageFilesOpen()), s->getTileMemoryLimit(),
                    s->numberOfRegisteredCodecs());
    } else if (word == "codec") {
        const std::string& name = words[++i];
        std::printf("codec %s %s\n", name.c_str(), codecName(ZebVELLSession::GetFormatCodec(wide(name).c_str())).c_str());
    } else if (word == "decodable") {
        const std::string& name = words[++i];
        std::printf("decodable %s %d\n", name.c_str(), int(ZebVELLSession::IsFormatDecodable(wide(name).c_str())));
    } else if (word == "ls") {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(words[++i]))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order; sorting makes the line comparable between
        // runs.
        std::sort(names.begin(), names.end());
        std::printf("ls");
        for (const std::string& name : names)
            std::printf(" %s", name.c_str());
        std::printf("\n");
    } else if (word == "copy") {
        // Without overwrite_existing, copying onto an existing file would throw a filesystem
        // error, which is neither of the types main catches.
        std::filesystem::copy_file(words[i + 1], words[i + 2], std::filesystem::copy_options::overwrite_existing);
        i += 2;
        std::printf("copy ok\n");
    } else if (word == "cd") {
        std::filesystem::current_path(words[++i]);
        std::printf("cd ok\n");
    } else if (word == "nullimage") {
        // Prints nothing itself; a line appears only through main's handlers, when the call
        // throws.
        ZebVELLSession::GetImage(nullptr);
    } else if (word == "image") {
        Vell::FileReadDescriptor descriptor(
            Vell::FileSpecifier(Vell::AsciiStringBuffer(words[i + 1].c_str()), Vell::FileSpecifier::kPath));
        descriptor.setFrame(std::stoi(words[i + 2]));
        // Moved on before GetImage, so if that throws, main's error line begins with the frame
        // word, not with "image".
        i += 2;
        Vell::Image* first = ZebVELLSession::GetImage(&descriptor);
        // The second request for the same descriptor shows whether the front hands out one image
        // again ("shared") or another ("apart"). Two nulls also compare equal and print "null
        // shared".
        Vell::Image* second = ZebVELLSession::GetImage(&descriptor);
        std::printf("image %s %s size %lld\n", first == nullptr ? "null" : "made", first == second ? "shared" : "apart",
                    ZebVELLImageFactoryVell::GetImageSize(first));
        // Each GetImage is paired with its own release, even when both returned the same image.
        ZebVELLSession::ReleaseImage(first, false);
        ZebVELLSession::ReleaseImage(second, false);
    } else {
        std::printf("unknown %s\n", word.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        try {
            step(words, i);
        } catch (ZebException* e) {
            std::printf("%s error %d %s\n", words[i].c_str(), e->GetNumber(), e->GetMessage().GetNarrow().c_str());
            // Exceptions arrive as pointers that the handler must dispose of, after the message is
            // read: this kind through Release, the library's through delete.
            e->Release();
        } catch (Vell::VELLException* e) {
            std::printf("%s library error %s\n", words[i].c_str(), text(e->getMessage()).c_str());
            delete e;
        }
        // Flushed after each step, so the lines of finished steps survive if a later one crashes
        // the process.
        std::fflush(stdout);
    }
    // Errors already reported as lines do not change the exit status, so FrontRun's check for a
    // normal end still passes.
    return 0;
}
