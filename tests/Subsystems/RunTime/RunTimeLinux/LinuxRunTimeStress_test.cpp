/*
 * Loads one LinuxRunTime with overlapping reads and writes and checks that each block ends up with
 * the bytes written to it last. Each worker submits a batch of tickets, redeems and releases all
 * of them, then starts the next batch, while it records the last version written to each block. A
 * block has one owning thread and appears at most once in a batch, so the expected content is
 * known without a lock. After the joins the files are read again with plain system calls, as a
 * check that does not pass through the run time.
 */
#include "Subsystems/RunTime/RunTimeLinux/LinuxRunTime.h"

#include "Vell/FileIOTicket.h"
#include "Vell/FileSpecifier.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kFiles = 4;
constexpr int kTransfersPerThread = 10000;
constexpr int kBlockBytes = 4096;
constexpr int kBlocksPerThread = 48;   // each thread owns its own blocks of its file
// Must not exceed kBlocksPerThread, or the search for a block that is not busy would never end.
constexpr int kBatch = 12;             // transfers a thread keeps in flight at once

// Every byte of a block is a function of its owner, its block and the version written last.
unsigned char pattern(int thread, int block, std::uint32_t version, int i)
{
    // i * 7 alone repeats every 256 bytes, so i >> 8 tells those stretches apart. As 17 is odd,
    // versions less than 256 apart differ in every byte. Thread 1, block 2, version 3, i 300 gives
    // (131 + 62 + 51 + 2100) ^ 1 = 2345, cut to 41.
    return static_cast<unsigned char>((thread * 131 + block * 31 + version * 17 + i * 7) ^ (i >> 8));
}

void fill(std::vector<unsigned char>& buffer, int thread, int block, std::uint32_t version)
{
    for (int i = 0; i < kBlockBytes; ++i)
        buffer[i] = pattern(thread, block, version, i);
}

bool matches(std::vector<unsigned char> const& buffer, int thread, int block, std::uint32_t version)
{
    for (int i = 0; i < kBlockBytes; ++i)
        if (buffer[i] != pattern(thread, block, version, i))
            return false;
    return true;
}

// Eight threads with up to twelve transfers each in flight on four files (two threads to a file,
// on interleaved blocks), while another thread opens and closes temporary files all along.
TEST(LinuxRunTimeStress, ConcurrentTransfersKeepEveryByte)
{
    // Declared before the run time and so destroyed after it, when the run time is done with its
    // files.
    VellTest::TempDir dir;
    LinuxRunTime runTime;
    int handles[kFiles];
    for (int f = 0; f < kFiles; ++f) {
        Vell::FileSpecifier spec(Vell::AsciiStringBuffer(dir.file("stress" + std::to_string(f)).c_str()),
                                 Vell::FileSpecifier::kPath);
        handles[f] = runTime.createFile(&spec);
        ASSERT_GT(handles[f], 0);
    }

    // Block b of thread t lies at block index b * 2 + t / kFiles of file t % kFiles.
    auto offsetOf = [](int thread, int block) {
        // The factor 2 is kThreads / kFiles and must follow those counts, or threads would
        // overwrite each other. Thread 5, block 3 uses file 1 at block index 3 * 2 + 1 = 7, which
        // is byte 28672.
        return static_cast<long long>(block * 2 + thread / kFiles) * kBlockBytes;
    };

    std::atomic<bool> stop(false);
    std::atomic<int> churned(0);
    std::thread churner([&] {
        for (int n = 0; !stop.load(); ++n) {
            Vell::FileSpecifier spec(Vell::AsciiStringBuffer(dir.file("churn" + std::to_string(n % 3)).c_str()),
                                     Vell::FileSpecifier::kPath);
            int const handle = runTime.createTemporaryFile(&spec);
            if (handle > 0) {
                // The byte lives for one pass of the loop only, so its write is redeemed before
                // the scope ends.
                unsigned char byte = 1;
                Vell::FileIOTicket* ticket = runTime.writeFile(&byte, 1, 0, handle);
                ticket->redeem(0);
                runTime.releaseIOTicket(ticket);
                runTime.closeFile(handle);
                ++churned;
            }
        }
    });

    // Sized in full before the workers start, so no row moves while they run. Each worker touches
    // its own row only, and the main thread reads them after the joins.
    std::vector<std::vector<std::uint32_t>> versions(kThreads, std::vector<std::uint32_t>(kBlocksPerThread, 0));
    std::atomic<int> mismatches(0);
    std::atomic<int> failures(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            // A fixed seed per thread repeats the same choice of blocks and directions on each
            // run; only the timing varies.
            std::mt19937 random(1000 + t);
            std::vector<std::uint32_t>& version = versions[t];
            // One buffer per batch slot, since a buffer must stay untouched until its own ticket
            // has been redeemed.
            std::vector<std::vector<unsigned char>> buffers(kBatch, std::vector<unsigned char>(kBlockBytes));
            struct Pending {
                Vell::FileIOTicket* ticket;
                int block;
                bool reading;
            };
            int done = 0;
            // Every block is written once first, so that reads have something to check.
            int nextFirst = 0;
            while (done < kTransfersPerThread) {
                std::vector<Pending> pending;
                // Two transfers in flight on one block would have no defined order, so a block is
                // taken once per batch. The flags start afresh because the previous batch has been
                // redeemed completely.
                std::vector<bool> busy(kBlocksPerThread, false);
                // The second condition cuts the last batch short: 10000 is 833 * 12 + 4, so it
                // holds 4 transfers.
                for (int i = 0; i < kBatch && done < kTransfersPerThread; ++i, ++done) {
                    int block;
                    bool reading;
                    if (nextFirst < kBlocksPerThread) {
                        block = nextFirst++;
                        reading = false;
                    } else {
                        do
                            block = static_cast<int>(random() % kBlocksPerThread);
                        while (busy[block]);
                        reading = random() % 2 == 0;
                    }
                    busy[block] = true;
                    std::vector<unsigned char>& buffer = buffers[i];
                    Vell::FileIOTicket* ticket;
                    if (reading) {
                        ticket = runTime.readFile(buffer.data(), kBlockBytes, offsetOf(t, block), handles[t % kFiles]);
                    } else {
                        // The version goes up before the fill, so the first write is version 1 and
                        // later reads expect what this write leaves.
                        fill(buffer, t, block, ++version[block]);
                        ticket = runTime.writeFile(buffer.data(), kBlockBytes, offsetOf(t, block), handles[t % kFiles]);
                    }
                    pending.push_back({ticket, block, reading});
                }
                for (std::size_t i = 0; i < pending.size(); ++i) {
                    // Slot i of pending belongs to buffers[i], as both were filled in the same
                    // order. A failed transfer is counted once and its buffer is not compared.
                    if (!pending[i].ticket->redeem(0))
                        ++failures;
                    else if (pending[i].reading && !matches(buffers[i], t, pending[i].block, version[pending[i].block]))
                        ++mismatches;
                    runTime.releaseIOTicket(pending[i].ticket);
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Set only after the workers are done, so that files are opened and closed during the whole
    // load.
    stop = true;
    churner.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(runTime.ticketsTaken(), 0);
    EXPECT_GT(churned.load(), 0);

    // The files hold each block's last version.
    std::vector<unsigned char> buffer(kBlockBytes);
    int wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
        int const descriptor = ::open(dir.file("stress" + std::to_string(t % kFiles)).c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0);
        for (int b = 0; b < kBlocksPerThread; ++b) {
            ASSERT_EQ(::pread(descriptor, buffer.data(), kBlockBytes, offsetOf(t, b)), kBlockBytes);
            wrong += !matches(buffer, t, b, versions[t][b]);
        }
        ::close(descriptor);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
