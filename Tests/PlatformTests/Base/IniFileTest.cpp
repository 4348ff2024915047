/*
 * Runs iniTextProblem over a table of file contents and compares each answer exactly: no value for
 * text it accepts, otherwise the message, with lines counted from 1.
 */
#include <gtest/gtest.h>

#include "Platform/Base/IniFile.hpp"

using korvista::platform::iniTextProblem;

TEST(IniFile, TextProblems) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"as QSettings writes it",
         "[General]\nperf.hangs=false\nalertSettings=\"@ByteArray({\\\"a\\\":1})\"\r\n\n; note\n# note\n",
         std::nullopt},
        {"a value continued on the next line", "[General]\nkey=one \\\n two\nnext=1", std::nullopt},
        {"an escaped backslash ends the line", "[General]\nkey=one \\\\\ntwo\n", "line 3 is no setting"},
        {"nothing", "", std::nullopt},
        {"after a byte-order mark", "\xEF\xBB\xBF[General]\nkey=1\n", std::nullopt},
        {"a NUL byte", std::string("[General]\nkey=a\0b\n", 17), "it holds bytes that are no text"},
        {"an escape character", "key=\x1b[31m\n", "it holds bytes that are no text"},
        {"a line that is no setting", "[General]\nkey=1\nhello world\n", "line 3 is no setting"},
        {"a section that does not close", "[General\nkey=1\n", "line 1 is no setting"},
    };
    for (const auto& c : cases) EXPECT_EQ(iniTextProblem(c.bytes), c.problem) << c.what;
}
