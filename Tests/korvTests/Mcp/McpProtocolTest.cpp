/*
 * Pins down, to the byte, what McpProtocol answers to a line of JSON-RPC and which lines it leaves
 * without an answer. Recorder supplies the callbacks the protocol needs, namely a counted start, a
 * list of tools and a few made-up tools, so no sampling takes place. The tests hand single lines
 * to handle() and look at the optional reply; the last one runs serve() over a pair of pipes,
 * where splitting the input into lines matters as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <thread>

#include "korv/Mcp/McpProtocol.hpp"

using korvista::korv::McpProtocol;
using nlohmann::json;

namespace {

// The protocol it makes holds callbacks that capture this, so a Recorder has to outlive its
// protocol and stay where it is in memory.
struct Recorder {
    int starts = 0;
    // Kept as a member because the list callback hands out a reference to it.
    std::vector<json> defs{json{{"name", "echo"}}};
    McpProtocol protocol() {
        // The list callback spells out its return type: a lambda without one would return the
        // vector by value, not the reference to defs that is meant here.
        return McpProtocol(
            {[this] { ++starts; }, [this]() -> const std::vector<json>& { return defs; },
             [](const std::string& name, const json& args) -> std::optional<McpProtocol::ToolAnswer> {
                 // Gives the arguments back, so a test can see what reached the tool. The path and
                 // the 12.0 are there for the writer: one has a slash to escape, the other is a
                 // whole number held as a double.
                 if (name == "echo")
                     return McpProtocol::ToolAnswer{
                         json{{"args", args}, {"path", "/tmp"}, {"n", 12.0}}, std::nullopt, {}};
                 // A value that is neither an object nor an array; the reply table expects its
                 // text to be "{}".
                 if (name == "scalar") return McpProtocol::ToolAnswer{json(3), std::nullopt, {}};
                 // A failure set by the tool itself: its text becomes the content of the reply,
                 // marked with isError.
                 if (name == "fails") return McpProtocol::ToolAnswer{json(), "It broke.", {}};
                 // Infinity has no form in JSON, so this answer cannot be written out as it is.
                 if (name == "endless")
                     return McpProtocol::ToolAnswer{
                         json{{"total", std::numeric_limits<double>::infinity()}}, std::nullopt, {}};
                 // No answer at all means that there is no such tool, which the protocol reports
                 // as "Unknown tool" followed by the name.
                 return std::nullopt;
             }});
    }
};

// Writing, serving and reading go on at the same time because a pipe holds a limited amount. On a
// single thread, an input as long as the oversized line would fill the pipe and block before
// serve() had begun to read.
std::string serveText(McpProtocol& p, const std::string& input) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    // Closing the write end once the input is written gives serve() its end of input; without that
    // it would go on waiting for more.
    std::thread writer([&] {
        EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(in[1]);
    });
    std::string text;
    // Reads until the write end is closed, so it returns only after serve() is done and out[1] has
    // been closed below.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    });
    // Runs on the calling thread until the input ends. Then out[1] has to be closed before the
    // reader is joined, or its read() would wait for ever.
    p.serve(in[0], out[1]);
    ::close(out[1]);
    writer.join();
    // The reader thread appends to text, so the string may be touched here only after this join.
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    return text;
}

}  // namespace

// Compares the reply as text rather than as parsed JSON, so key order, spacing and the form of the
// id are part of what is checked.
TEST(McpProtocol, RepliesAreByteExact) {
    struct Case {
        const char* line;
        const char* reply;  // nullptr: no reply
    };
    // The keys of a reply are sorted, which puts "error" before "id" and "id" before "jsonrpc".
    // What decides on a reply is whether there is an id: null counts as one, while a ping without
    // any gets no answer. An initialized notification gets none even with an id, nor does an array
    // of requests or text that is not JSON. An object without a method that is a string is an
    // invalid request, answered with its id or with null.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":2.5,"method":"ping"})", R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":[1,{"b":2,"a":1}],"method":"ping"})",
         R"({"id":[1,{"b":2,"a":1}],"jsonrpc":"2.0","result":{}})"},
        {R"({"id":true,"method":"ping"})", R"({"id":true,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","method":"initialize"})", nullptr},
        {R"({"id":7})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"})"},
        {R"({})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"notifications/initialized"})", nullptr},
        {R"({"method":"notifications/initialized"})", nullptr},
        {R"({"method":"notifications/cancelled","params":{}})", nullptr},
        {R"([{"id":1,"method":"ping"}])", nullptr},
        {R"("ping")", nullptr},
        {"42", nullptr},
        {"null", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"{not json", nullptr},
        {R"({"id":1,"method":"ping"} trailing)", nullptr},
        {R"({"id":5,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
         R"({"id":5,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"korvista","version":"1.1.0"}}})"},
        {R"({"id":6,"method":"initialize"})",
         R"({"id":6,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"korvista","version":"1.1.0"}}})"},
        {R"({"id":8,"method":"tools/list"})",
         R"({"id":8,"jsonrpc":"2.0","result":{"tools":[{"name":"echo"}]}})"},
        {R"({"id":9,"method":"tools/call","params":{"name":"nope"}})",
         R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})"},
        {R"({"id":10,"method":"tools/call"})",
         R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})"},
        {R"({"id":11,"method":"tools/call","params":[1]})",
         R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})"},
        {R"({"id":12,"method":"tools/call","params":{"name":"scalar"}})",
         R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}]}})"},
        {R"({"id":13,"method":"tools/call","params":{"name":"fails"}})",
         R"({"id":13,"jsonrpc":"2.0","result":{"content":[{"text":"It broke.","type":"text"}],"isError":true}})"},
        // A figure without a JSON form is a failure, never an empty answer.
        {R"({"id":14,"method":"tools/call","params":{"name":"endless"}})",
         R"({"id":14,"jsonrpc":"2.0","result":{"content":[{"text":"The answer holds a figure that is not a finite number.","type":"text"}],"isError":true}})"},
    };
    // A new Recorder and protocol for each line, so no result depends on the lines before it.
    for (const auto& c : cases) {
        Recorder r;
        auto p = r.protocol();
        const auto reply = p.handle(c.line);
        if (c.reply == nullptr) {
            // value_or puts an unwanted reply into the message without reading an empty optional.
            EXPECT_FALSE(reply.has_value()) << c.line << " -> " << reply.value_or("");
        } else {
            ASSERT_TRUE(reply.has_value()) << c.line;
            EXPECT_EQ(*reply, c.reply) << c.line;
        }
    }
}

// A client matches each reply to its request by the id: it comes back exactly as it was sent, also where
// reading it as JSON and writing it again would change it.
TEST(McpProtocol, IdsComeBackByteForByte) {
    const char* ids[] = {
        R"("\ud800")",                     // a lone surrogate, read as U+FFFD
        "123456789012345678901234567890",  // past a double's precision
        "18446744073709551616",            // one past the largest 64-bit number
        "-0",                              // read as 0
        "1.0",                             // read as 1
        "1E2",                             // read as 100
        R"("a\/b\u0041\n")",               // escapes the writer spells otherwise
        R"({"b" : [1, 2] , "a":null})",    // blanks and key order inside the id
    };
    Recorder r;
    auto p = r.protocol();
    for (const std::string id : ids) {
        // The blanks around the colon belong to the request and do not come back, whereas blanks
        // within the id do. That separates copying the id's own text from copying a stretch of the
        // line.
        const auto ping = p.handle(R"({"jsonrpc":"2.0", "id" : )" + id + R"( ,"method":"ping"})");
        EXPECT_EQ(ping.value_or(""), R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})") << id;
        // The same ids once more on the error path, here as the last member, so that the id ends
        // at the closing brace instead of at a comma.
        const auto unknown = p.handle(R"({"method":"nope","id":)" + id + "}");
        EXPECT_EQ(unknown.value_or(""), R"({"error":{"code":-32601,"message":"Method not found"},"id":)" +
                                            id + R"(,"jsonrpc":"2.0"})")
            << id;
    }
    // The parser keeps the last of two ids, and a key may spell "id" with escapes.
    EXPECT_EQ(p.handle(R"({"id":1,"method":"ping","id":"2.50"})").value_or(""),
              R"({"id":"2.50","jsonrpc":"2.0","result":{}})");
    // The escape in the key spells "id", so the member counts as the id, and its value keeps the
    // trailing zero that a number written anew would lose.
    EXPECT_EQ(p.handle(R"({"\u0069d":7.50,"method":"ping"})").value_or(""),
              R"({"id":7.50,"jsonrpc":"2.0","result":{}})");
    // The only id lies in a nested object. The line is therefore a ping without an id, and gets no
    // reply.
    EXPECT_EQ(p.handle(R"({"method":"ping","x":{"id":3}})"), std::nullopt) << "an inner id is no id";
}

TEST(McpProtocol, ToolResultIsPrettySortedTextWithEscapedSlashes) {
    Recorder r;
    auto p = r.protocol();
    const auto reply =
        p.handle(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"z":1,"a":"x"}}})");
    ASSERT_TRUE(reply);
    // The text of a tool's answer has line breaks of its own, but within the reply they are
    // escaped as part of a JSON string. A raw one would cut the reply in two for a client that
    // reads line by line.
    EXPECT_EQ(reply->find('\n'), std::string::npos) << "one reply is one line";
    const auto envelope = json::parse(*reply);
    // Success is shown by the absence of isError, not by a value of false.
    EXPECT_FALSE(envelope["result"].contains("isError"));
    const auto text = envelope["result"]["content"][0]["text"].get<std::string>();
    EXPECT_NE(text.find('\n'), std::string::npos);
    // The envelope has been parsed by now, so this backslash belongs to the inner text itself:
    // slashes are escaped when the tool's value is written.
    EXPECT_NE(text.find(R"(\/tmp)"), std::string::npos);
    // The request had z before a; the text has them sorted.
    EXPECT_LT(text.find("\"a\""), text.find("\"z\""));
    EXPECT_NE(text.find("12"), std::string::npos);
    // The tool's 12.0 is written as 12, without a fraction.
    EXPECT_EQ(text.find("12.0"), std::string::npos);
    EXPECT_EQ(json::parse(text)["args"], (json{{"a", "x"}, {"z", 1}}));
}

// A lone surrogate escape is valid JSON text: the call is answered, the argument holding U+FFFD.
TEST(McpProtocol, ALoneSurrogateEscapeInAnArgumentIsAnswered) {
    Recorder r;
    auto p = r.protocol();
    const auto reply =
        p.handle(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"q":"x\ud800"}}})");
    ASSERT_TRUE(reply);
    const auto text = json::parse(*reply)["result"]["content"][0]["text"].get<std::string>();
    // The three bytes are U+FFFD in UTF-8, which takes the place of the half pair.
    EXPECT_EQ(json::parse(text)["args"]["q"], "x\xEF\xBF\xBD");
    // Here the string and the object are never closed, so the line fails as JSON whatever the
    // escape is read as.
    EXPECT_FALSE(p.handle(R"({"id":1,"method":"ping","q":"\ud800)")) << "still no JSON: no reply";
}

// The start callback runs for each request that has an id, not just for the first, so the code
// behind it has to bear repeated calls. An unknown method counts too: the ping and "bogus" make
// two. A line without an id and an initialized notification, even one with an id, start nothing.
TEST(McpProtocol, SamplingStartsOnlyForRequestsWithAnId) {
    Recorder r;
    auto p = r.protocol();
    p.handle(R"({"method":"ping"})");
    p.handle(R"({"id":1,"method":"notifications/initialized"})");
    EXPECT_EQ(r.starts, 0);
    p.handle(R"({"id":1,"method":"ping"})");
    p.handle(R"({"id":2,"method":"bogus"})");
    EXPECT_EQ(r.starts, 2);
}

TEST(McpProtocol, OversizedAndDeepInputGetsNoReply) {
    Recorder r;
    auto p = r.protocol();
    // A ping that would be answered but for the hundred nested arrays in a member it does not use;
    // the refusal can only come from the depth.
    std::string deep =
        R"({"id":1,"method":"ping","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_FALSE(p.handle(deep));
    // The filler alone is as long as the limit, so the JSON around it takes the line past it.
    std::string huge =
        R"({"id":1,"method":"ping","x":")" + std::string(McpProtocol::kMaxLineBytes, 'a') + "\"}";
    EXPECT_FALSE(p.handle(huge));
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(p.handle(R"({"id":1,"method":"ping","x":")" + std::string(200, '[') + "\"}"));
}

// Puts the ways a line can look into one input, so that a line left unanswered must not disturb
// the ones after it.
TEST(McpProtocol, ServeFramesLinesInOrder) {
    Recorder r;
    auto p = r.protocol();
    // A valid ping but for its length. Its id, 99, must not turn up in the output.
    const std::string huge =
        R"({"id":99,"method":"ping","x":")" + std::string(McpProtocol::kMaxLineBytes + 10, 'a') + "\"}\n";
    // The first line ends in "\r\n" and the second in "\n"; then come text that is no JSON, an
    // empty line, the oversized line, a ping without an id, and a last request cut off by the end
    // of input.
    const std::string input = std::string(R"({"id":1,"method":"ping"})") + "\r\n" +
                              R"({"id":2,"method":"ping"})" + "\n" + "garbage\n\n" + huge +
                              R"({"method":"ping"})" + "\n" +
                              R"({"id":3,"method":"ping"})";  // last line has no "\n"
    // Just the ids 1, 2 and 3 come back, in the order sent. The reply to 3 shows that reading
    // picks up again after the end of the oversized line, and that a last line without a line
    // break is still served.
    EXPECT_EQ(serveText(p, input), R"({"id":1,"jsonrpc":"2.0","result":{}})"
                                   "\n"
                                   R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                   "\n"
                                   R"({"id":3,"jsonrpc":"2.0","result":{}})"
                                   "\n");
}
