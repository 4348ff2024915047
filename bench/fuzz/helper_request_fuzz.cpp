// libFuzzer target for the privileged helper's request parser, which reads, as root, the frames of every
// local user it admits. A request parsed as usage holds 32-bit pids that the client's own form gives back
// unchanged. Unless the run names its own -max_len, inputs grow to the helper's request limit (128 KiB)
// instead of libFuzzer's 4 KB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"

using namespace korvista;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static std::string maxLen = "-max_len=" + std::to_string(HelperConstants::maxRequestBytes);
    for (int i = 0; i < *argc; ++i)
        if (std::string_view((*argv)[i]).starts_with("-max_len=")) return 0;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), maxLen.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = HelperRequest::parse(bytes);
    if (!parsed) return 0;
    const std::string again = parsed->op == HelperRequest::Parsed::Op::usage
                                  ? HelperRequest::usage(parsed->pids)
                                  : HelperRequest::version();
    const auto reparsed = HelperRequest::parse(again);
    if (!reparsed || reparsed->op != parsed->op || reparsed->pids != parsed->pids) __builtin_trap();
    return 0;
}
