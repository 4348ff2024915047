#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "AppTestSupport.hpp"
#include "Korvista/App/Published.hpp"

namespace korvista {
namespace {

// An owner of one refreshed value whose reads the test answers by hand, in the order it likes.
struct Answers {
    Refreshed<int, Answers> value;
    std::vector<std::shared_ptr<std::promise<int>>> reads;
    int answered = 0;  // answers the owner saw before publication

    explicit Answers(BackgroundTasks& tasks) : value(tasks) {}
    // Starts a read that returns what answer(i) gives it.
    void refresh() {
        auto read = std::make_shared<std::promise<int>>();
        reads.push_back(read);
        value.refresh([answer = read->get_future().share()] { return answer.get(); },
                      [this](int&) { ++answered; });
    }
    void answer(std::size_t i, int v) { reads.at(i)->set_value(v); }
    void drop() { value.dropAnswers(); }
};

struct RefreshedValue : ::testing::Test {
    RefreshedValue() { test::qtApp(); }
    // A read a failed test left waiting is answered, so the tasks can end.
    ~RefreshedValue() override {
        if (!owner) return;
        for (auto& read : owner->reads) try {
                read->set_value(-1);
            } catch (const std::future_error&) {
            }
    }
    // Every read handed in so far has ended and its answer reached the main thread (or was dropped there).
    void settle() {
        tasks.wait();
        test::drainEvents();
    }

    std::unique_ptr<Answers> owner;
    BackgroundQueue queue{"test.refreshed"};
    BackgroundTasks tasks{queue};
    int changes = 0;

    void make() {
        owner = std::make_unique<Answers>(tasks);
        QObject::connect(&owner->value, &PublishedSignal::changed, [this] { ++changes; });
    }
};

TEST_F(RefreshedValue, OnlyTheNewestAskIsAnsweredWhicheverReadEndsFirst) {
    struct Case {
        const char* what;
        bool olderLast;
    };
    for (const Case c : {Case{"the older read ends last", true}, Case{"the older read ends first", false}}) {
        SCOPED_TRACE(c.what);
        make();
        changes = 0;
        owner->refresh();  // the older ask
        owner->refresh();
        EXPECT_TRUE(owner->value.refreshing());
        if (c.olderLast) {
            owner->answer(1, 2);
            ASSERT_TRUE(test::waitUntil([&] { return owner->value() == 2; }));
            EXPECT_FALSE(owner->value.refreshing());
            owner->answer(0, 1);
        } else {
            owner->answer(0, 1);
            owner->answer(1, 2);
        }
        settle();
        EXPECT_EQ(owner->value(), 2) << "the older answer is dropped";
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(owner->answered, 1) << "the owner never sees a dropped answer";
    }
}

TEST_F(RefreshedValue, DroppedAnswersAndUnchangedOnesPublishNothing) {
    make();
    owner->refresh();
    owner->drop();
    EXPECT_FALSE(owner->value.refreshing());
    owner->answer(0, 5);
    settle();
    EXPECT_EQ(owner->value(), 0) << "an answer in flight when dropped";

    owner->refresh();
    owner->answer(1, 0);
    settle();
    EXPECT_EQ(owner->answered, 1);
    EXPECT_EQ(changes, 0) << "an answer equal to the value emits nothing";
}

TEST_F(RefreshedValue, ARefreshAfterTheQueueClosedWaitsForNothing) {
    make();
    tasks.close();
    owner->refresh();
    EXPECT_FALSE(owner->value.refreshing()) << "no read was taken, so none is awaited";
}

}  // namespace
}  // namespace korvista
