#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KorvistaCore/Model/StorageVocabulary.hpp"

namespace korvista {

// The file-search language of the disk map: name words, "ext:", "kind:", "size:", "age:", "opened:",
// negation with a leading "-", ranges with "..", quotes to keep blanks in a word. Every term must hold; the
// empty query matches every file. Parsing never fails: an unusable filter value drops that one token.
class FileQuery {
public:
    // A closed range; a bound may be infinite.
    struct Range {
        double lower = 0;
        double upper = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    struct Text {
        std::string folded;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Ext {
        std::set<std::string> extensions;
        friend bool operator==(const Ext&, const Ext&) = default;
    };
    struct Kind {
        std::set<FileKind> kinds;
        friend bool operator==(const Kind&, const Kind&) = default;
    };
    struct Size {
        Range bytes;
        friend bool operator==(const Size&, const Size&) = default;
    };
    struct Age {
        Range days;
        friend bool operator==(const Age&, const Age&) = default;
    };
    struct Opened {
        Range days;
        friend bool operator==(const Opened&, const Opened&) = default;
    };
    using Criterion = std::variant<Text, Ext, Kind, Size, Age, Opened>;
    struct Term {
        Criterion criterion;
        bool negated = false;
        friend bool operator==(const Term&, const Term&) = default;
    };

    FileQuery() = default;
    static FileQuery parse(std::string_view text);

    bool isEmpty() const { return terms_.empty(); }
    const std::vector<Term>& terms() const { return terms_; }
    // True when matching looks at the name at all (a word or an extension term).
    bool needsName() const { return needsName_; }

    // `name` is the file's own name; dates are seconds since 1970; `now` is read once by the caller per
    // search.
    bool matches(std::string_view name, uint64_t bytes, double modified, std::optional<double> accessed,
                 FileKind kind, double now) const;

    friend bool operator==(const FileQuery& a, const FileQuery& b) { return a.terms_ == b.terms_; }

    // Case and diacritic folding, independent of any locale; applied alike to words and names.
    static std::string fold(std::string_view text);

private:
    std::vector<Term> terms_;
    bool needsName_ = false;
};

}  // namespace korvista
