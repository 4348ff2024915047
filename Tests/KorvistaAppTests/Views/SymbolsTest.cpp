// Every symbol name the sources hand to the drawing code has a drawing of its own: the icon theme may lack
// any of them, and a name without a bundled drawing then shows the dashed question-mark box.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "App/AppTestSupport.hpp"
#include "Korvista/MenuBar/MenuBarSymbols.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "Support/TestEnv.hpp"
#include "WidgetUI/Symbols.hpp"

using namespace korvista;
namespace fs = std::filesystem;

namespace {

const fs::path kSources = fs::path(KORVISTA_FIXTURES).parent_path().parent_path() / "Sources";

struct Literal {
    std::size_t begin = 0;  // the opening quote
    int line = 0;
    std::string text;
};

// The string literals of a C++ file, comments, character literals and raw strings skipped.
std::vector<Literal> literals(const std::string& code) {
    std::vector<Literal> out;
    int line = 1;
    const std::size_t n = code.size();
    auto skipTo = [&](std::size_t from, std::size_t to) {
        line +=
            static_cast<int>(std::count(code.begin() + static_cast<std::ptrdiff_t>(from),
                                        code.begin() + static_cast<std::ptrdiff_t>(std::min(to, n)), '\n'));
        return std::min(to, n);
    };
    for (std::size_t i = 0; i < n;) {
        const char c = code[i];
        if (code.compare(i, 2, "//") == 0) {
            i = skipTo(i, code.find('\n', i));
        } else if (code.compare(i, 2, "/*") == 0) {
            const auto end = code.find("*/", i + 2);
            i = skipTo(i, end == std::string::npos ? n : end + 2);
        } else if (code.compare(i, 2, "R\"") == 0 &&
                   (i == 0 || !std::isalnum(static_cast<unsigned char>(code[i - 1])))) {
            const auto open = code.find('(', i);
            const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
            const auto end = code.find(close, open);
            i = skipTo(i, end == std::string::npos ? n : end + close.size());
        } else if (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(code[i - 1])))) {
            std::size_t j = i + 1;
            while (j < n && code[j] != '\'') j += code[j] == '\\' ? 2 : 1;
            i = j + 1;
        } else if (c == '"') {
            Literal l{i, line, {}};
            std::size_t j = i + 1;
            while (j < n && code[j] != '"') {
                if (code[j] == '\\') l.text += code[j++];
                if (j < n) l.text += code[j++];
            }
            out.push_back(std::move(l));
            i = skipTo(i, j + 1);
        } else {
            if (c == '\n') ++line;
            ++i;
        }
    }
    return out;
}

// The name of the function a place lies in: the last line before it that starts a definition at the left
// margin (the house style indents nothing else there).
std::string enclosingFunction(const std::string& code, std::size_t at) {
    static const std::regex definition(
        R"(^(?!namespace|using|struct|class|enum|template|typedef|static_assert)[A-Za-z][^;=]*?(\w+)\s*\()");
    std::size_t end = code.rfind('\n', at);
    while (end != std::string::npos && end > 0) {
        const std::size_t begin = code.rfind('\n', end - 1);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::string line = code.substr(from, end - from);
        std::smatch m;
        if (std::regex_search(line, m, definition)) return m[1];
        if (begin == std::string::npos) break;
        end = begin;
    }
    return {};
}

bool looksLikeName(const std::string& text, bool dotted) {
    static const std::regex word(R"([a-z][a-z0-9]*(\.[a-z0-9]+)*)");
    return std::regex_match(text, word) && (!dotted || text.find('.') != std::string::npos);
}

// Dotted words that name something else: bus names, desktop and queue ids, files, settings keys, the notch's
// hint keys and an example host in a placeholder.
bool namesSomethingElse(const std::string& text) {
    const std::string first = text.substr(0, text.find('.'));
    const std::string last = text.substr(text.rfind('.') + 1);
    static const std::set<std::string> owners{"at", "org", "com", "io", "net", "korvista"};
    static const std::set<std::string> files{"json", "svg",    "png", "desktop",
                                             "conf", "sqlite", "txt", "service"};
    static const std::set<std::string> keys{"recording.start", "recording.stop", "studio.tail1234.ts.net"};
    return owners.count(first) || files.count(last) || keys.count(text) || SettingsCatalogue::find(text);
}

struct Use {
    std::string file;
    int line = 0;
};

// Every symbol name in the sources, where it is used. A name is one of:
// - a dotted word in the views' layers (symbol names are the only dotted words there but for the
//   identifiers `namesSomethingElse` knows);
// - any word handed to a symbol call (Symbols, MenuBarSymbols, SymbolView, CardHeader, emptyState);
// - any word stored in a field or constant named for a symbol or icon;
// - any word returned by a function named for a symbol (`symbol`, `fallbackSymbol`, `systemImage`, …).
std::map<std::string, std::vector<Use>> symbolNames() {
    static const std::regex assigned(R"((?:[sS]ymbol|systemImage|\b[iI]con)\w*\s*(?:=|\{)\s*$)");
    static const std::regex called(
        R"((?:Symbols::\w+|SymbolView|setSymbol|symbolIcon|emptyState|iconOrSymbol)\(\s*$|)"
        R"(MenuBarSymbols::draw\([^,;]*,\s*$|CardHeader\((?:[^,;()]|\([^()]*\))*,\s*$)");
    static const std::regex returned(R"(\breturn\b[^;{}]*$)");
    static const std::regex symbolFunction(R"([sS]ymbol|systemImage|^icon$)");
    static const std::set<std::string> views{"Korvista", "WidgetUI", "WidgetData", "KorvistaWidgets"};
    // The drawing code itself compares names; the OS layer draws nothing.
    static const std::set<std::string> skipped{"WidgetUI/Symbols.cpp", "Korvista/MenuBar/MenuBarSymbols.cpp"};

    std::map<std::string, std::vector<Use>> out;
    for (const auto& entry : fs::recursive_directory_iterator(kSources)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string rel = fs::relative(entry.path(), kSources).generic_string();
        const std::string top = rel.substr(0, rel.find('/'));
        if (top == "Platform" || skipped.count(rel)) continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string code = buffer.str();
        for (const auto& l : literals(code)) {
            if (!looksLikeName(l.text, false)) continue;
            const std::size_t from = l.begin > 200 ? l.begin - 200 : 0;
            const std::string before = code.substr(from, l.begin - from);
            bool symbol = views.count(top) && looksLikeName(l.text, true) && !namesSomethingElse(l.text);
            symbol = symbol || std::regex_search(before, assigned) || std::regex_search(before, called);
            symbol = symbol || (std::regex_search(before, returned) &&
                                std::regex_search(enclosingFunction(code, l.begin), symbolFunction));
            if (symbol) out[l.text].push_back({rel, l.line});
        }
    }
    return out;
}

QImage image(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

struct SymbolsFixture : ::testing::Test {
    void SetUp() override { test::qtApp(); }
};

}  // namespace

TEST_F(SymbolsFixture, EveryNameTheSourcesAskForHasADrawing) {
    const auto names = symbolNames();
    // The scan sees each way a name is given: a card header's dotted name, a word returned by a core rule's
    // symbol function, a field set in a rule, a word handed to a symbol view, a tray glyph.
    for (const char* seen : {"waveform.badge.magnifyingglass", "internaldrive.fill", "airpods",
                             "terminal.fill", "chevron.right", "powerplug.portrait.fill"})
        EXPECT_TRUE(names.count(seen)) << seen << " was not found in " << kSources;
    for (const auto& [name, uses] : names)
        EXPECT_TRUE(Symbols::hasBundled(name))
            << "\"" << name << "\" (" << uses.front().file << ":" << uses.front().line
            << ") has no drawing in WidgetUI/Resources/symbols: without the icon theme it draws the "
               "placeholder";
}

TEST_F(SymbolsFixture, ADrawnNameNeverShowsThePlaceholder) {
    const QColor ink(0, 0, 0);
    struct Case {
        const char* what;
        std::function<QPixmap(const char*)> draw;
    };
    const Case cases[] = {
        {"views", [&](const char* name) { return Symbols::pixmap(name, 20, ink, 2); }},
        {"tray", [&](const char* name) { return MenuBarSymbols::pixmap(name, 20, ink, 2); }},
    };
    for (const auto& c : cases) {
        const QImage placeholder = image(c.draw("no.such.symbol"));
        for (const char* name : {"gauge.with.dots.needle.50percent", "waveform.badge.magnifyingglass", "cpu"})
            EXPECT_NE(image(c.draw(name)), placeholder) << c.what << ": " << name;
    }
}
