/*
 * Keeps the words both in order, for positional lookup, and in a set, for membership tests.
 */
#include "korv/Arguments.hpp"

#include <algorithm>

namespace korvista::korv {

Arguments::Arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) words_.emplace_back(argv[i]);
    set_.insert(words_.begin(), words_.end());
}

Arguments::Arguments(std::vector<std::string> words) : words_(std::move(words)) {
    set_.insert(words_.begin(), words_.end());
}

std::optional<std::string> Arguments::after(const std::string& word) const {
    const auto it = std::find(words_.begin(), words_.end(), word);
    // The order matters: when the word is missing, `it` is already the end and must not be
    // advanced.
    if (it == words_.end() || it + 1 == words_.end()) return std::nullopt;
    return *(it + 1);
}

}  // namespace korvista::korv
