/*
 * Creates the live queue here, so TaskQueue.hpp need not include SerialQueue.hpp, which includes
 * it.
 */
#include "KorvistaCore/Util/TaskQueue.hpp"

#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista {

std::unique_ptr<TaskQueue> TaskQueue::serial(const std::string& label) {
    return std::make_unique<SerialQueue>(label);
}

}  // namespace korvista
