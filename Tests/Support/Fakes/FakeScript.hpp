#pragma once

#include <deque>
#include <initializer_list>
#include <utility>

namespace korvista::platform {

// What a fake says on successive calls: each call takes the next scripted answer, and the last answer
// repeats once the script runs out. An empty script answers T{}.
template <class T>
class FakeScript {
public:
    FakeScript() = default;
    FakeScript(std::initializer_list<T> answers) : answers_(answers) {}

    // Appends an answer after the ones already scripted.
    void push(T answer) { answers_.push_back(std::move(answer)); }
    // Drops what is scripted and answers `answer` from now on.
    void set(T answer) {
        answers_.clear();
        answers_.push_back(std::move(answer));
        started_ = false;
    }

    T next() {
        ++calls_;
        if (answers_.empty()) return T{};
        if (started_ && answers_.size() > 1) answers_.pop_front();
        started_ = true;
        return answers_.front();
    }

    int calls() const { return calls_; }

private:
    std::deque<T> answers_;
    bool started_ = false;
    int calls_ = 0;
};

}  // namespace korvista::platform
