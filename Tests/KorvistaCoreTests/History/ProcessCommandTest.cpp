#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvistaCore/History/ProcessCommand.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCoreTests/Projects/ProjectTestSupport.hpp"

namespace korvista {
namespace {

using Args = std::vector<std::string>;

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ProcessCommand, ShortensPathsAndKeepsPlainOptions) {
    struct Case {
        const char* what;
        Args args;
        std::string expected;
    };
    const Case cases[] = {
        {"empty vector", {}, ""},
        {"program path and script path shortened",
         {"/usr/local/bin/node", "/Users/x/app/server.js", "--port=3000"},
         "node server.js --port=3000"},
        {"program path with trailing slash", {"/opt/tool/", "run"}, "tool run"},
        {"only eight arguments are looked at",
         {"p", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"},
         "p a1 a2 a3 a4 a5 a6 a7"},
        {"option value with a path is cut", {"app", "--config=/etc/app.conf"}, "app --config=\u2026"},
        {"option value of 24 characters stays",
         {"app", "--list=" + repeat("x,", 12)},
         "app --list=" + repeat("x,", 12)},
        {"option value of 25 characters is cut",
         {"app", "--list=" + repeat("x,", 12) + "y"},
         "app --list=\u2026"},
        {"value length counts characters, not bytes",
         {"app", "--name=" + repeat("e\u0301", 24)},
         "app --name=" + repeat("e\u0301", 24)},
        {"assignment without dashes keeps a long value", {"env", "PATH_LIST=a:b:c"}, "env PATH_LIST=a:b:c"},
        {"only the name before = decides", {"app", "--user=token"}, "app --user=token"},
        {"URL without password stays",
         {"git", "clone", "https://user@host/repo"},
         "git clone https://user@host/repo"},
        {"program name of token characters stays",
         {"abcdefghijklmnopqrstuvwxyz0123", "x"},
         "abcdefghijklmnopqrstuvwxyz0123 x"},
        {"27 token characters stay", {"p", repeat("a", 27)}, "p " + repeat("a", 27)},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessCommand::short_(c.args), c.expected) << c.what;
}

TEST(ProcessCommand, MasksSecrets) {
    const std::string dots = "\u2022\u2022\u2022";
    struct Case {
        const char* what;
        Args args;
        std::string expected;
    };
    const Case cases[] = {
        {"value after a secret option",
         {"app", "--token", "abc123", "--verbose"},
         "app --token " + dots + " --verbose"},
        {"secret word in any letter case", {"app", "--Token", "abc"}, "app --Token " + dots},
        {"single-dash option", {"mysql", "-password", "hunter2"}, "mysql -password " + dots},
        {"masked value is not looked at", {"app", "--secret", "/etc/shadow"}, "app --secret " + dots},
        {"secret option as eighth argument hides the rest",
         {"p", "a", "b", "c", "d", "e", "f", "--password", "hunter2"},
         "p a b c d e f --password"},
        {"option with a secret name and =", {"app", "--api_key=XYZ"}, "app --api_key=" + dots},
        {"api-key spelled with a dash", {"app", "--API-KEY=XYZ"}, "app --API-KEY=" + dots},
        {"assignment in capitals", {"env", "DB_PASSWORD=hunter2"}, "env DB_PASSWORD=" + dots},
        {"secret value with a path is masked, not cut", {"app", "--session=/tmp/s"}, "app --session=" + dots},
        {"bearer, cookie, credential, private key, pwd, auth",
         {"x", "BEARER=1", "cookie=2", "credentials=3", "private_key=4", "pwd=5", "oauth=6"},
         "x BEARER=" + dots + " cookie=" + dots + " credentials=" + dots + " private_key=" + dots +
             " pwd=" + dots + " oauth=" + dots},
        {"user and password in a URL",
         {"psql", "postgres://admin:s3cret@db.local:5432/app"},
         "psql postgres://" + dots + "@db.local:5432/app"},
        {"URL password inside an assignment",
         {"env", "DB=mysql://u:p@h/d"},
         "env DB=mysql://" + dots + "@h/d"},
        {"URL password inside a secret-named option",
         {"app", "--auth-url://u:p@h"},
         "app --auth-url://" + dots + "@h"},
        {"long token argument", {"curl", "ghp_abcdefghijklmnopqrstuvwxyz0123"}, "curl " + dots},
        {"token with + = . _ - characters", {"p", "AbC+dEf=gHi.jKl_mNo-pQr0123456"}, "p " + dots},
        {"long option names count as tokens", {"p", "--this-is-a-very-long-option-name"}, "p " + dots},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessCommand::short_(c.args), c.expected) << c.what;
}

TEST(ProcessCommand, CutsLongLinesAtEightyCharacters) {
    // "prog" + " " + 75 characters = 80; the filler has spaces so the token rule leaves it alone.
    const std::string filler75 = repeat("ab cd ", 12) + "abc";
    ASSERT_EQ(filler75.size(), 75u);
    EXPECT_EQ(ProcessCommand::short_({"prog", filler75}), "prog " + filler75);
    const std::string line81 = "prog " + filler75 + "d";
    EXPECT_EQ(ProcessCommand::short_({"prog", filler75 + "d"}), line81.substr(0, 77) + "\u2026");
    EXPECT_EQ(commandtext::characterCount(ProcessCommand::short_({"prog", filler75 + "d"})), 78u);

    // Characters, not bytes: 80 accented letters fit, 81 do not.
    const std::string accented80 = repeat("\u00e9", 75);
    EXPECT_EQ(ProcessCommand::short_({"prog", accented80}), "prog " + accented80);
    EXPECT_EQ(ProcessCommand::short_({"prog", accented80 + "\u00e9"}),
              "prog " + repeat("\u00e9", 72) + "\u2026");
}

TEST(ProcessCommand, ReadsArgumentsByPid) {
    test::TempFolder tree;
    tree.write("proc/42/cmdline", test::cmdline({"/usr/bin/python3", "app.py", "--password", "x"}));
    const platform::FsRoot root(tree.path());
    EXPECT_EQ(ProcessCommand::short_(42, "python3", root), "python3 app.py --password \u2022\u2022\u2022");
    EXPECT_EQ(ProcessCommand::short_(43, "gone", root), "gone");
    tree.write("proc/44/cmdline", "");
    EXPECT_EQ(ProcessCommand::short_(44, "kworker/0:1", root), "kworker/0:1");
}

}  // namespace
}  // namespace korvista
