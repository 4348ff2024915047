#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvista::korv {

// The command line as korv reads it: a set of whole words, any order; only the disk map report looks at
// positions (the word after "--diskmap").
class Arguments {
public:
    Arguments(int argc, char** argv);
    explicit Arguments(std::vector<std::string> words);

    bool has(const std::string& word) const { return set_.count(word) != 0; }
    // The argument right after the first occurrence of `word`, if any.
    std::optional<std::string> after(const std::string& word) const;
    const std::vector<std::string>& words() const { return words_; }

private:
    std::vector<std::string> words_;
    std::set<std::string> set_;
};

}  // namespace korvista::korv
