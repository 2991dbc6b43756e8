// Deciphering locked MG3 planes through the lock beside libcrypto's bare CFB-64 loop, and the
// cost of a key change between planes (scale locks alternate keys as subbands change); and a
// whole image-locked file decoded through the front reader beside the same image unlocked, from
// bench/make_mg3_lock_bench_fixture.sh in the directory VELL_MG3_LOCK_BENCH_DIR names.
#include "mrsid/MG3PlaneData.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_math.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg3_planeDesc.h"
#include "mrsid/lt_blowfish.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_keyProvider.h"
#include "mrsid/lt_keyProviderRegistry.h"
#include "mrsid/mg3_lock.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DororoDire;

constexpr int kPlanes = 256;

// A scale lock of two keys whose content keys are known: new records with provider type 5.
std::unique_ptr<LTLock> openScaleLock()
{
    std::vector<unsigned char> record = {1, 1};
    for (unsigned char k = 0; k < 2; ++k) {
        record.insert(record.end(), {0, 20, 5});
        for (int i = 0; i < 20; ++i)
            record.push_back(static_cast<unsigned char>(k * 31 + i));
    }
    LTIODynamicMemStream stream;
    stream.initialize(4096, 1.6f);
    stream.open();
    stream.write(record.data(), static_cast<unsigned>(record.size()));
    stream.seek(0, LTIO_SEEK_DIR_BEG);
    LTIOStreamReader<true> reader(stream);
    std::unique_ptr<LTLock> lock(LTLockRegistry::create(MG3_LOCK_TYPE_SCALE));
    if (!lock->loadFrom(reader, false) || !lock->init(KeyProvider::LOCK_DIR_UNLOCK))
        return nullptr;
    return lock;
}

// With top 1, subband 2 is under key 0 and subband 0 under key 1.
void unlockPlanes(benchmark::State& state, bool alternate)
{
    std::unique_ptr<LTLock> lock = openScaleLock();
    std::vector<std::vector<unsigned char>> planes(kPlanes, std::vector<unsigned char>(state.range(0), 0x5a));
    for (auto _ : state) {
        for (int i = 0; i < kPlanes; ++i) {
            MG3PlaneData data;
            data.data = planes[i].data();
            data.size = static_cast<unsigned>(planes[i].size());
            unsigned const subband = alternate && (i & 1) ? 0 : 2;
            LT_STATUS const status =
                LTLock::MyUnlock(lock.get(), MG3PlaneDesc(static_cast<unsigned long long>(subband) << 56), data);
            benchmark::DoNotOptimize(status);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPlanes * state.range(0));
}

void BM_UnlockPlanesOneKey(benchmark::State& state) { unlockPlanes(state, false); }
void BM_UnlockPlanesAlternatingKeys(benchmark::State& state) { unlockPlanes(state, true); }

// The floor: libcrypto's CFB-64 loop over the same planes with a key scheduled once.
void BM_Cfb64Peer(benchmark::State& state)
{
    BlowfishSchedule* schedule = Blowfish::newSchedule();
    unsigned char key[20] = {1, 2, 3};
    Blowfish::setKey(*schedule, key, sizeof key);
    std::vector<std::vector<unsigned char>> planes(kPlanes, std::vector<unsigned char>(state.range(0), 0x5a));
    for (auto _ : state) {
        for (auto& plane : planes)
            Blowfish::cfb64(*schedule, SEED, plane.data(), plane.data(), plane.size(), false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPlanes * state.range(0));
    Blowfish::deleteSchedule(schedule);
}

// The whole image at full resolution, a new reader each time (a locked one asks for the password
// once); items are pixels.
void decodeFile(benchmark::State& state, char const* name, char const* password)
{
    char const* dir = std::getenv("VELL_MG3_LOCK_BENCH_DIR");
    if (dir == nullptr || *dir == '\0') {
        state.SkipWithError("VELL_MG3_LOCK_BENCH_DIR names no directory");
        return;
    }
    std::string const path = std::string(dir) + "/" + name;
    unsigned long long pixels = 0;
    for (auto _ : state) {
        MrSIDImageReader reader(LTFileSpec(path.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
        if (reader.initialize() != 0) {
            state.SkipWithError("the file does not open");
            return;
        }
        if (password != nullptr)
            reader.setPassword(password);
        unsigned int const width = reader.getWidth();
        unsigned int const height = reader.getHeight();
        LTISceneBuffer buffer(reader.getPixelProps(), width, height, nullptr);
        if (reader.read(LTIScene(0, 0, width, height, 1.0), buffer) != 0) {
            state.SkipWithError("the decode fails");
            return;
        }
        benchmark::DoNotOptimize(buffer.getWindowBandData(0));
        pixels = static_cast<unsigned long long>(width) * height;
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * pixels));
}

void BM_FileUnlocked(benchmark::State& state) { decodeFile(state, "plasma4k.sid", nullptr); }
void BM_FileImageLocked(benchmark::State& state) { decodeFile(state, "plasma4k-locked.sid", "bench"); }

} // namespace

BENCHMARK(BM_FileUnlocked)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileImageLocked)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnlockPlanesOneKey)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_UnlockPlanesAlternatingKeys)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Cfb64Peer)->Arg(16)->Arg(256)->Arg(4096);
