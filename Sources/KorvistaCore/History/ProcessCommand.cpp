/*
 * Turns a process's arguments into one short line with secret-looking values hidden. Arguments are
 * handled in order, since an option with a secret name hides the argument after it. The others
 * pass the checks by name, by length, for credentials in URLs and for tokens, and paths shrink to
 * their last part; the joined line is cut at the end. The form taking a pid reads the arguments
 * and hands them to the other.
 */
#include "KorvistaCore/History/ProcessCommand.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <memory>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {
namespace {

using icutext::compile;
using icutext::unicode;

constexpr std::size_t kArgumentsLooked = 8;
constexpr std::size_t kValueLimit = 25;
constexpr std::size_t kLineLimit = 80;
constexpr std::size_t kLineKeep = 77;

const icu::RegexPattern* secretPattern() {
    // Compiled on the first call and kept; null after a failed compile, which the callers test
    // for.
    static const auto p = compile(ProcessCommand::secretKeys);
    return p.get();
}
const icu::RegexPattern* credentialPattern() {
    static const auto p = compile(R"(://[^/\s:@]+:[^/\s@]+@)");
    return p.get();
}
const icu::RegexPattern* tokenPattern() {
    static const auto p = compile(R"(^[A-Za-z0-9_\-+=.]{28,}$)");
    return p.get();
}

// A pattern that failed to compile counts as matching: masking too much is the safe way to fail.
bool containsSecretWord(std::string_view text) {
    const icu::RegexPattern* p = secretPattern();
    if (p == nullptr) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return true;
    const bool found = m->find(status);
    return U_FAILURE(status) || found;
}

bool isToken(std::string_view text) {
    const icu::RegexPattern* p = tokenPattern();
    if (p == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return false;
    // matches() wants the whole text to fit: 28 or more characters, without a slash, space or
    // other sign outside the set.
    const bool whole = m->matches(status);
    return U_SUCCESS(status) && whole;
}

std::string maskCredentials(const std::string& text) {
    if (text.find("://") == std::string::npos) return text;
    const icu::RegexPattern* p = credentialPattern();
    if (p == nullptr) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString replaced = m->replaceAll(unicode("://\u2022\u2022\u2022@"), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string ProcessCommand::short_(const std::vector<std::string>& arguments) {
    std::string line;
    bool maskNext = false;
    // Arguments past the eighth are dropped.
    const std::size_t count = std::min(arguments.size(), kArgumentsLooked);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) line += ' ';
        if (maskNext) {
            // The value of a secret-named option, whatever it is.
            line += hidden;
            maskNext = false;
            continue;
        }
        // Only the program's file name is kept, so a folder such as /opt/auth/ does not count as a
        // secret word.
        std::string arg = i == 0 ? platform::baseName(arguments[i]) : arguments[i];
        const auto equals = arg.find('=');
        // Without an equals sign the value is the next argument: --token abc becomes --token •••.
        if (startsWith(arg, "-") && equals == std::string::npos && containsSecretWord(arg)) {
            // The option itself stays readable; only a password written into a URL inside it is hidden.
            line += maskCredentials(arg);
            maskNext = true;
            continue;
        }
        // Just the part before the equals sign is searched: API_KEY=abc becomes API_KEY=•••, while
        // --mode=session stays.
        if (equals != std::string::npos && containsSecretWord(std::string_view(arg).substr(0, equals))) {
            arg = arg.substr(0, equals + 1) + std::string(hidden);
        }
        // Paths and values of 25 characters or more are cut: --config=/etc/a.conf becomes
        // --config=….
        if (startsWith(arg, "-") && equals != std::string::npos && !endsWith(arg, hidden)) {
            const std::string_view value = std::string_view(arg).substr(equals + 1);
            if (value.find('/') != std::string_view::npos ||
                commandtext::characterCount(value) >= kValueLimit)
                arg = arg.substr(0, equals + 1) + std::string(cut);
        }
        arg = maskCredentials(arg);
        // The program name is exempt, as a long one would fit the pattern. A long bare option is
        // hidden too: --disable-background-networking has 31 characters.
        if (i > 0 && arg.find('/') == std::string::npos && isToken(arg)) arg = std::string(hidden);
        if (startsWith(arg, "/")) arg = platform::baseName(arg);
        line += arg;
    }
    // Cutting comes after masking; a token cut short first could fall below 28 characters and pass
    // unmasked.
    return commandtext::cutToCharacters(line, kLineLimit, kLineKeep);
}

std::string ProcessCommand::short_(int32_t pid, std::string_view fallback, const platform::FsRoot& root) {
    const auto arguments = ProjectScanner::arguments(pid, root);
    if (arguments.empty()) return std::string(fallback);
    return short_(arguments);
}

}  // namespace korvista
