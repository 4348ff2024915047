#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "Platform/Base/FileDescriptor.hpp"

using korvista::platform::FileDescriptor;

namespace {

// A pipe whose read end this test keeps: the write end is open as long as a write to it succeeds, and a
// read of the empty pipe sees its end (0) only once every copy of the write end is closed.
struct ProbePipe {
    int readEnd = -1;
    int writeEnd = -1;
    ProbePipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    ~ProbePipe() { ::close(readEnd); }
    bool writeEndClosed() const {
        char byte = 0;
        ssize_t n = 0;
        while ((n = ::read(readEnd, &byte, 1)) == 1) {
        }
        return n == 0;
    }
};

}  // namespace

TEST(FileDescriptor, ClosesOnceWhenItsLastOwnerGoes) {
    ProbePipe pipe;
    std::optional<FileDescriptor> first(std::in_place, pipe.writeEnd);
    FileDescriptor second = std::move(*first);
    EXPECT_FALSE(first->valid());
    first.reset();  // the moved-from owner closes nothing
    EXPECT_FALSE(pipe.writeEndClosed());
    EXPECT_EQ(::write(second.get(), "x", 1), 1);

    FileDescriptor third;
    third = std::move(second);
    EXPECT_FALSE(pipe.writeEndClosed());
    third = FileDescriptor();  // given another: the old one closes
    EXPECT_TRUE(pipe.writeEndClosed());
    EXPECT_FALSE(third);
}

TEST(FileDescriptor, ReleaseHandsTheDescriptorBackOpen) {
    ProbePipe pipe;
    int released = -1;
    {
        FileDescriptor owner(pipe.writeEnd);
        released = owner.release();
        EXPECT_EQ(owner.get(), -1);
    }
    EXPECT_EQ(released, pipe.writeEnd);
    EXPECT_FALSE(pipe.writeEndClosed());
    FileDescriptor again(released);
    again.reset(released);  // the descriptor it holds already: kept, not closed
    EXPECT_FALSE(pipe.writeEndClosed());
    EXPECT_TRUE(again.close());
    EXPECT_TRUE(pipe.writeEndClosed());
    EXPECT_TRUE(again.close());  // nothing left to close
}
