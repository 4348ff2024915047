/*
 * Times how fast one temporary file can be written and read back, and returns the two speeds or a
 * failure. run() checks the free space, fills one block with random bytes, writes that block
 * repeatedly, then reopens the file and reads the same number of blocks. cancel() reaches a
 * running test through a flag under lock_, which run() looks at before each block. The JSON
 * functions store and restore a finished result.
 */
#include "KorvistaCore/Storage/DiskBenchmark.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/SecureRandom.hpp"
#include "Platform/Storage/BlockDevices.hpp"
#include "Platform/Storage/SpeedTestFile.hpp"

namespace korvista {
namespace fs = std::filesystem;

namespace {

DiskBenchmark::Failure ioFailure(std::string message) {
    DiskBenchmark::Failure f;
    f.kind = DiskBenchmark::Failure::Kind::io;
    f.message = std::move(message);
    return f;
}

// A short count is finished with further calls; only a failed call or an early end of the file fails.
DiskBenchmark::Failure systemFailure(int error) {
    return ioFailure(error == platform::SpeedTestFile::endedEarly ? "the test file ended early"
                                                                  : std::strerror(error));
}

}  // namespace

std::string DiskBenchmark::Failure::description() const {
    switch (kind) {
        case Kind::notEnoughSpace: {
            // Saturates instead of wrapping, with the same factor as the check in run(): a test of
            // 1,000,000,000 bytes is reported as needing 3,000,000,000.
            const uint64_t tripled = needed > UINT64_MAX / 3 ? UINT64_MAX : needed * 3;
            return "The test needs " + Format::storage(tripled) + " free; the disk has " +
                   Format::storage(free) + ".";
        }
        case Kind::io: return "The test could not write to the disk: " + message;
        case Kind::cancelled: return "The test was stopped.";
    }
    return {};
}

fs::path DiskBenchmark::defaultFolder() {
    return Paths::cacheHome() / "Korvista";
}

uint64_t DiskBenchmark::availableSpace(const fs::path& folder) {
    // Falling back to 0 makes run() refuse the test, since three times the size is then never
    // below the free space.
    return platform::statvfsCapacity(folder.string()).value_or(platform::VolumeCapacity{}).available;
}

DiskBenchmark::DiskBenchmark(fs::path folder, FreeSpace freeSpace, bool tryDirect)
    : folder_(std::move(folder)),
      freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(availableSpace)),
      tryDirect_(tryDirect) {}

void DiskBenchmark::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool DiskBenchmark::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

DiskBenchmark::Outcome DiskBenchmark::run(uint64_t bytes, const Progress& progress,
                                          const WillCreate& willCreate) {
    {
        std::lock_guard guard(lock_);
        // A cancel() given before this point is lost; a later one takes effect at the next block.
        cancelled_ = false;
    }
    Paths::ensureFolder(folder_);  // a failure shows as no free space below
    const fs::path file = folder_ / ("speedtest-" + platform::makeUUIDString() + ".bin");
    // Removes the test file on every way out of a run.
    platform::SpeedTestFile test(file, tryDirect_);

    const uint64_t free = freeSpace_(folder_);
    // The division comes first so that 3 * bytes cannot wrap. Exactly three times the size is
    // still refused: 1,000,000,000 bytes need more than 3,000,000,000 free.
    if (bytes > UINT64_MAX / 3 || 3 * bytes >= free) {
        Failure f;
        f.kind = Failure::Kind::notEnoughSpace;
        f.needed = bytes;
        f.free = free;
        return f;
    }

    const auto buffer = platform::SpeedTestFile::alignedBuffer(blockSize);
    if (!buffer) return systemFailure(ENOMEM);
    std::memset(buffer.get(), 0, blockSize);
    if (!platform::randomBytes(buffer.get(), blockSize)) return systemFailure(errno);
    // 20,000,000 bytes make 2 blocks, and the result then reports 16,777,216 bytes.
    const uint64_t blocks = bytes / blockSize;
    const auto cancelledFailure = [] {
        Failure f;
        f.kind = Failure::Kind::cancelled;
        return f;
    };

    if (willCreate) willCreate(file);
    if (const int error = test.create()) return systemFailure(error);

    const uint64_t t0 = Clock::system().monotonicNanos();
    for (uint64_t k = 1; k <= blocks; ++k) {
        if (isCancelled()) return cancelledFailure();
        if (const int error = test.write(buffer.get(), blockSize)) return systemFailure(error);
        // Writing fills the first half of the progress and reading the second: block 5 of 10 gives
        // 0.25 here and 0.75 below. The callback runs inside the timed span, so a slow one lowers
        // the measured speed.
        if (progress) progress(static_cast<double>(k) / static_cast<double>(blocks) * 0.5, "Writing");
    }
    test.finishWriting();
    // Taken after finishWriting, so the time that call needs counts toward the write speed.
    const uint64_t t1 = Clock::system().monotonicNanos();

    if (const int error = test.openForReading()) return systemFailure(error);
    const uint64_t t2 = Clock::system().monotonicNanos();
    for (uint64_t k = 1; k <= blocks; ++k) {
        if (isCancelled()) return cancelledFailure();
        if (const int error = test.read(buffer.get(), blockSize)) return systemFailure(error);
        if (progress) progress(0.5 + static_cast<double>(k) / static_cast<double>(blocks) * 0.5, "Reading");
    }
    const uint64_t t3 = Clock::system().monotonicNanos();

    Result r;
    r.date = Clock::system().now();
    r.bytes = blocks * blockSize;
    const double megabytes = static_cast<double>(r.bytes) / 1'000'000.0;
    // The floor of 1 ms keeps an empty span from dividing by zero. 1,073,741,824 bytes in 2 s give
    // about 536.9 MB/s.
    r.writeMBps = megabytes / std::max(static_cast<double>(t1 - t0) / 1e9, 0.001);
    r.readMBps = megabytes / std::max(static_cast<double>(t3 - t2) / 1e9, 0.001);
    return r;
}

void to_json(nlohmann::json& j, const DiskBenchmark::Result& r) {
    j = nlohmann::json{
        {"date", r.date}, {"bytes", r.bytes}, {"writeMBps", r.writeMBps}, {"readMBps", r.readMBps}};
}

void from_json(const nlohmann::json& j, DiskBenchmark::Result& r) {
    r.date = record::requireNumber(j, "date");
    const auto& bytes = j.at("bytes");
    // The parser holds non-negative whole numbers as unsigned, so -1 and 1.5 are refused here.
    if (!bytes.is_number_unsigned()) record::failType(bytes, "\"bytes\" must be an unsigned integer");
    r.bytes = bytes.get<uint64_t>();
    r.writeMBps = record::requireNumber(j, "writeMBps");
    r.readMBps = record::requireNumber(j, "readMBps");
}

}  // namespace korvista
