#include <gtest/gtest.h>

#include "Platform/Startup/PackageOwner.hpp"
#include "Support/TempTree.hpp"

namespace korvista::platform {
namespace {

// A merged /usr with a few packages: lists that name /bin (as Debian's do) or /usr/bin, a multiarch list,
// a package diverting another's file and a local diversion.
void packageDatabase(test::TempTree& tree) {
    tree.link("/bin", "usr/bin")
        .link("/lib", "usr/lib")
        .file("/var/lib/dpkg/info/bash.list", "/.\n/bin\n/bin/bash\n/usr/share/doc/bash\n")
        .file("/var/lib/dpkg/info/coreutils.list", "/.\n/usr/bin\n/usr/bin/ls\n/bin/bashful-not\n")
        .file("/var/lib/dpkg/info/libc6:amd64.list", "/.\n/lib/x86_64-linux-gnu/libc.so.6\n")
        .file("/var/lib/dpkg/info/libpq-dev.list", "/.\n/usr/bin/pg_config\n")
        .file("/var/lib/dpkg/info/postgresql-common.list", "/.\n/usr/bin/pg_config\n")
        .file("/var/lib/dpkg/info/bash.md5sums", "0 bin/ls\n")
        .file("/var/lib/dpkg/diversions",
              "/usr/bin/pg_config\n/usr/bin/pg_config.libpq-dev\npostgresql-common\n"
              "/usr/bin/ls\n/usr/bin/ls.real\n:\n")
        .file("/var/lib/dpkg/status",
              "Package: coreutils\nStatus: install ok installed\nArchitecture: amd64\n\n"
              "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.2\n\n"
              "Package: postgresql-common\nArchitecture: all\n\n"
              "Package: libpq-dev\nArchitecture: amd64\n");
}

TEST(PackageOwner, FromTheDatabase) {
    test::TempTree tree;
    packageDatabase(tree);
    struct Case {
        const char* path;
        std::optional<FileOwner> owner;
    };
    const Case cases[] = {
        {"/usr/bin/bash", FileOwner{"bash", "amd64"}},  // listed under /bin
        {"/bin/bash", FileOwner{"bash", "amd64"}},
        {"/bin/bashful", FileOwner{}},  // a whole line only
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", FileOwner{"libc6", "amd64"}},
        {"/usr/bin/pg_config", FileOwner{"postgresql-common", "all"}},      // the diverting package's file
        {"/usr/bin/pg_config.libpq-dev", FileOwner{"libpq-dev", "amd64"}},  // the diverted one
        {"/usr/bin/ls", FileOwner{}},  // diverted locally: the file there is the administrator's
        {"/usr/local/bin/tool", FileOwner{}},
        {"/usr/bin/ls.real", FileOwner{"coreutils", "amd64"}},  // the package's file, moved aside
    };
    for (const auto& c : cases) EXPECT_EQ(packageOwner(c.path, tree.root()), c.owner) << c.path;

    // Without a merged /usr, /usr/bin/bash is another file than the package's /bin/bash.
    test::TempTree split;
    split.file("/var/lib/dpkg/info/bash.list", "/.\n/bin\n/bin/bash\n");
    EXPECT_EQ(packageOwner("/usr/bin/bash", split.root()), FileOwner{});
    EXPECT_EQ(packageOwner("/bin/bash", split.root()), (FileOwner{"bash", std::nullopt}));

    // No package database: nothing can be told.
    test::TempTree none;
    none.folder("/var/lib");
    EXPECT_EQ(packageOwner("/usr/bin/bash", none.root()), std::nullopt);
}

// A list longer than the reader takes is not read cut, where its last line would end early and match a path
// it does not hold: it is left out, and a path no other list holds is not known rather than nobody's.
TEST(PackageOwner, AListPastTheLimitIsNotReadCut) {
    const std::string kept = "/.\n/usr/share/doc/big/changelog\n/usr/bin/bi";  // where the limit cuts
    const std::size_t limit = kept.size();
    test::TempTree tree;
    tree.file("/var/lib/dpkg/info/big.list", kept + "g-tool\n")
        .file("/var/lib/dpkg/info/bash.list", "/.\n/bin/bash\n")
        .file("/var/lib/dpkg/status", "Package: bash\nArchitecture: amd64\n");
    struct Case {
        const char* path;
        std::optional<FileOwner> owner;
    };
    const Case cases[] = {
        {"/usr/bin/bi", std::nullopt},              // the cut line's prefix
        {"/usr/bin/big-tool", std::nullopt},        // in the list past the limit
        {"/bin/bash", FileOwner{"bash", "amd64"}},  // a list read whole still tells
    };
    for (const auto& c : cases) EXPECT_EQ(packageOwner(c.path, tree.root(), limit), c.owner) << c.path;
    EXPECT_EQ(packageOwner("/usr/bin/big-tool", tree.root()), (FileOwner{"big", std::nullopt}))
        << "within the usual limit";

    // The diversions past the limit: which package's file lies at a path cannot be told.
    tree.file("/var/lib/dpkg/diversions", "/bin/bash\n/bin/bash.real\nbig\n" + std::string(limit, 'x'));
    EXPECT_EQ(packageOwner("/bin/bash", tree.root(), limit), std::nullopt);
}

}  // namespace
}  // namespace korvista::platform
