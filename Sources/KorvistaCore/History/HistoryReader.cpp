// The reader's guard against reads on the thread that draws the windows.

#include "KorvistaCore/History/HistoryReader.hpp"

#include <atomic>
#include <cassert>
#include <string>

#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {

std::atomic<HistoryReader::MainThreadTest> gReaderMainThreadTest{nullptr};
std::atomic<HistoryReader::CaughtRead> gReaderCaughtRead{nullptr};
std::atomic<bool> gReaderFaultLogged{false};

// A read there holds the windows for as long as the history's queue is busy (a minute's write, a vacuum).
void logReadOnMainThread(std::string_view read) {
    if (!gReaderFaultLogged.exchange(true))
        platform::log::warning("History read on the main thread: " + std::string(read));
    assert(false && "history read on the main thread");
}

}  // namespace

void HistoryReader::setMainThreadCheck(MainThreadTest onMainThread, CaughtRead caught) {
    gReaderCaughtRead.store(caught);
    gReaderMainThreadTest.store(onMainThread);
}

void HistoryReader::checkThread(std::string_view read) {
    const MainThreadTest onMainThread = gReaderMainThreadTest.load();
    if (onMainThread == nullptr || !onMainThread()) return;
    if (const CaughtRead caught = gReaderCaughtRead.load())
        caught(read);
    else
        logReadOnMainThread(read);
}

}  // namespace korvista
