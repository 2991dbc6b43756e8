// A stand-in for an ECW decoder: synthetic "ECW" files of a few numbers, and views over them that
// deliver windows at output sizes as the decoder does, for the tests of the ECW codec's rows.
#ifndef VELL_TESTS_SUPPORT_ECWSYNTHETICVIEWS_H
#define VELL_TESTS_SUPPORT_ECWSYNTHETICVIEWS_H

#include "InternalFormats/ECW/EcwView.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace VellTest {

// The value a synthetic file holds in band b at (row, column).
inline unsigned char cell(int band, int row, int column)
{
    return static_cast<unsigned char>(band * 61 + row * 7 + column * 3);
}

// A synthetic ECW file: "SYNTHECW" then "bands width height units incX incY originX originY",
// then "|datum|projection|".
inline void writeSynthetic(std::string const& path, int bands, int width, int height, char const* datum = "WGS84",
                           char const* projection = "NUTM11", int units = 1, double incX = 2.0, double incY = -3.0,
                           double originX = 1000.0, double originY = 9000.0)
{
    std::ofstream(path) << "SYNTHECW " << bands << ' ' << width << ' ' << height << ' ' << units << ' ' << incX << ' '
                        << incY << ' ' << originX << ' ' << originY << " |" << datum << '|' << projection << "|\n";
}

// The synthetic backend: views deliver the window at the output size as an ECW decoder does,
// each output pixel the window's pixel under its centre. It measures how many threads are
// inside openView and inside line reads at once.
class SyntheticOpener : public InternalFormats::EcwViewOpener {
public:
    std::atomic<int> opening{0};
    std::atomic<int> mostOpening{0};
    std::atomic<int> reading{0};
    std::atomic<int> mostReading{0};
    int openDelayMs = 0;
    bool waitForTwoReaders = false;

    bool decodes() const override { return true; }

    InternalFormats::EcwView* openView(std::string const& path) override
    {
        Count inside(opening, mostOpening);
        if (openDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(openDelayMs));
        std::ifstream in(path);
        std::string magic;
        InternalFormats::ViewFileInfo info;
        int units = 0;
        if (!(in >> magic >> info.bands >> info.width >> info.height >> units >> info.cellIncrementX >>
              info.cellIncrementY >> info.originX >> info.originY) ||
            magic != "SYNTHECW")
            return nullptr;
        info.cellUnits = static_cast<InternalFormats::ViewFileInfo::CellUnits>(units);
        std::string rest;
        std::getline(in, rest);
        std::size_t const a = rest.find('|'), b = rest.find('|', a + 1), c = rest.find('|', b + 1);
        info.datum = rest.substr(a + 1, b - a - 1);
        info.projection = rest.substr(b + 1, c - b - 1);
        return new View(*this, info);
    }

private:
    struct Count {
        Count(std::atomic<int>& now, std::atomic<int>& most) : mNow(now)
        {
            int const inside = ++mNow;
            int seen = most.load();
            while (inside > seen && !most.compare_exchange_weak(seen, inside)) {
            }
        }
        ~Count() { --mNow; }
        std::atomic<int>& mNow;
    };

    class View : public InternalFormats::EcwView {
    public:
        View(SyntheticOpener& opener, InternalFormats::ViewFileInfo const& info) : mOpener(opener), mInfo(info) {}

        bool getFileInfo(InternalFormats::ViewFileInfo& info) override
        {
            info = mInfo;
            return true;
        }

        bool setView(int bandCount, int const* bands, int left, int top, int right, int bottom, int width,
                     int height) override
        {
            if (bandCount < 1 || right < left || bottom < top || width < 1 || height < 1 || right >= mInfo.width ||
                bottom >= mInfo.height)
                return false;
            mBands.assign(bands, bands + bandCount);
            mLeft = left;
            mTop = top;
            mWindowWidth = right - left + 1;
            mWindowHeight = bottom - top + 1;
            mWidth = width;
            mHeight = height;
            mLine = 0;
            return true;
        }

        bool readLineBIL(unsigned char* line) override { return readLine(line, 1); }
        bool readLineRGB(unsigned char* line) override { return readLine(line, 3); }
        bool readLineRGBA(unsigned char* line) override { return readLine(line, 4); }

    private:
        bool readLine(unsigned char* line, int bandsPerPixel)
        {
            Count inside(mOpener.reading, mOpener.mostReading);
            if (mOpener.waitForTwoReaders && mLine == 0) {
                for (int i = 0; i < 400 && mOpener.reading.load() < 2; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (mLine >= mHeight || static_cast<int>(mBands.size()) != bandsPerPixel)
                return false;
            int const row = mTop + static_cast<int>((2LL * mLine + 1) * mWindowHeight / (2LL * mHeight));
            for (int i = 0; i < mWidth; ++i) {
                int const column = mLeft + static_cast<int>((2LL * i + 1) * mWindowWidth / (2LL * mWidth));
                for (int b = 0; b < bandsPerPixel; ++b)
                    line[i * bandsPerPixel + b] = cell(mBands[static_cast<std::size_t>(b)], row, column);
            }
            ++mLine;
            return true;
        }

        SyntheticOpener& mOpener;
        InternalFormats::ViewFileInfo mInfo;
        std::vector<int> mBands;
        int mLeft = 0, mTop = 0, mWindowWidth = 0, mWindowHeight = 0, mWidth = 0, mHeight = 0, mLine = 0;
    };
};

} // namespace VellTest

#endif
