/*
 * Tests pack::fetch, which loads pack.toml over HTTP, checks index.toml against the digest named
 * there, reads each metafile entry, and returns the pack's metadata with its files sorted by path
 * bytes, or a German error text. PackHost serves documents from a local test server, and the
 * helpers put_pack, metafile and mod build the TOML that a test serves. Each test runs the fetch
 * through block_on and compares the files or the error text. Per-document delays, stalls and
 * request-count gates let tests see how many requests run at once and what happens after a
 * failure.
 */
#include "pack/fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "platform/runtime/runtime.hpp"
#include "support/document_host.hpp"
#include "support/http_server.hpp"

namespace {

using platform::as_bytes;

// Gives the SHA-256 hex digest that put_pack and metafile write into index entries, so the fetch's
// check of each served body passes.
std::string sha256(std::string_view text) {
    return pack::sha256_hex(as_bytes(text));
}

// A pack host: documents by path, each optionally slow or failing.
class PackHost {
  public:
    // How the handler answers one path; a Document built from body, status and delay alone leaves
    // the other gates off.
    struct Document {
        std::string body;
        int status = 200;
        int delay_ms = 0;
        // Answer only once this many requests have arrived (0: at once).
        std::size_t after_requests = 0;
        // Answer only when the server stops.
        bool stall = false;
        // Instead of the body: announce this many bytes and send none of them.
        std::size_t announced = 0;
    };

    // The handler waits in a fixed order: first the delay, then the request-count gate, then the
    // stall. Only after all three does it set the status and send either the body or the
    // announce-and-close reply.
    PackHost()
        : documents_([this](Document doc, httplib::Response& response) {
              if (doc.delay_ms) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(doc.delay_ms));
              }
              // Holds this answer until the server has seen the given number of requests.
              // ResolvesAtMostEightEntriesAtOnce uses this to make concurrent requests overlap.
              if (doc.after_requests) server().wait_for_requests(doc.after_requests);
              if (doc.stall) server().wait_released();
              response.status = doc.status;
              if (doc.announced) {
                  // Announces a length and sends no bytes, so the client's size bound is tested on
                  // the announced length alone.
                  test_support::announce_then_close(response, doc.announced);
              } else {
                  response.set_content(doc.body, "text/plain");
              }
          }) {}

    // Keeps the default Document gates: no request-count wait, no stall, no announced length.
    void put(const std::string& path, std::string body, int delay_ms = 0, int status = 200) {
        put(path, Document{std::move(body), status, delay_ms});
    }
    void put(const std::string& path, Document doc) { documents_.put(path, std::move(doc)); }

    // pack.toml naming index.toml with the right digest, plus index.toml itself.
    void put_pack(std::string_view index_body,
                  std::string_view versions = "minecraft = \"1.21.1\"\nneoforge = \"21.1.77\"\n") {
        // The index body is stored exactly as passed, so the SHA-256 written into pack.toml
        // matches the bytes served. The default versions table names both versions the fetch
        // requires. Passing a table that omits one produces the version errors in
        // ReportsTheFirstFaultWithItsText.
        put("/p/index.toml", std::string(index_body));
        put("/p/pack.toml", fmt::format("name = \"Ambrel III\"\nversion = \"3.2\"\n[index]\n"
                                        "file = \"index.toml\"\nhash-format = \"sha256\"\n"
                                        "hash = \"{}\"\n[versions]\n{}",
                                        sha256(index_body), versions));
    }

    // A metafile at `path` and its index entry.
    std::string metafile(const std::string& path, std::string_view body, int delay_ms = 0,
                         int status = 200) {
        return metafile(path, Document{std::string(body), status, delay_ms});
    }
    std::string metafile(const std::string& path, Document doc) {
        // Copied before the move, because the digest must be computed over the same body that put
        // serves.
        const std::string body = doc.body;
        put("/p/" + path, std::move(doc));
        // The entry's path is relative to the pack folder /p/; metafile = true makes the fetch
        // download and parse the file.
        return fmt::format("[[files]]\nfile = \"{}\"\nhash = \"{}\"\nmetafile = true\n", path,
                           sha256(body));
    }

    std::string url(std::string_view path) const { return documents_.url(path); }
    test_support::HttpServer& server() { return documents_.server(); }

    // Paths in the order the server recorded them, including pack.toml and index.toml.
    std::vector<std::string> requested_paths() const {
        std::vector<std::string> out;
        for (const auto& r : documents_.server().requests()) out.push_back(r.path);
        return out;
    }

  private:
    test_support::DocumentHost<Document> documents_;
};

// extra goes before [download], so it can hold top-level keys such as side or a whole [option]
// table. The download hash "ABCDEF" is never checked here; it shows up lowered as "abcdef" in the
// results.
std::string mod(std::string_view name, std::string_view filename, std::string_view url,
                std::string_view extra = "") {
    return fmt::format(
        "name = \"{}\"\nfilename = \"{}\"\n{}\n[download]\nurl = \"{}\"\nhash-format = \"sha1\"\n"
        "hash = \"ABCDEF\"\n",
        name, filename, extra, url);
}

class Fetch : public ::testing::Test {
  protected:
    // EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion cannot be used in a function
    // that returns a value.
    std::expected<pack::Pack, std::string> fetch(std::string_view path = "/p/pack.toml") {
        auto url = platform::url::parse(host.url(path));
        EXPECT_TRUE(url);
        return platform::runtime::block_on(pack::fetch(client, *url));
    }

    PackHost host;
    // Every request is checked against this User-Agent at the end of
    // ResolvesEveryKindOfEntrySortedByBytes.
    platform::http::Client client = *platform::http::Client::create("AmbrelLauncher/0.1.0");
};

TEST_F(Fetch, ResolvesEveryKindOfEntrySortedByBytes) {
    std::string index = "hash-format = \"sha256\"\n";
    // The upper-case hash "AA" comes back lowered as "aa"; preserve = true is carried through to
    // the result.
    index += "[[files]]\nfile = \"config/b c.toml\"\nhash = \"AA\"\npreserve = true\n";
    // The alias sets the local path while the URL still comes from file. The entry's own
    // hash-format, sha512, overrides the index-wide sha256.
    index +=
        "[[files]]\nfile = \"renamed-on-host.txt\"\nalias = \"Zeta/Äpfel.txt\"\n"
        "hash = \"bb\"\nhash-format = \"sha512\"\n";
    // A metafile's file lands in the metafile's folder under its filename, so this one gives
    // mods/jei-1.jar. The space in its URL is percent-encoded.
    index +=
        host.metafile("mods/jei.pw.toml",
                      mod("JEI", "jei-1.jar", "https://cdn.example/jei 1.jar", "side = \"both\""));
    index += host.metafile("top.pw.toml", mod("Top", "top.jar", "https://cdn.example/top.jar"));
    // side = "server" drops the entry; mods/server.jar is absent from the expected list. The
    // upper-case "Server" entry is kept, which shows the side value is compared case-sensitively.
    index += host.metafile("mods/server.pw.toml",
                           mod("Server", "server.jar", "https://x/s.jar", "side = \"server\""));
    index += host.metafile("mods/upper.pw.toml",
                           mod("Upper", "upper.jar", "https://x/u.jar", "side = \"Server\""));
    // An optional mod carries a PackOption built from its metafile path, name, description and
    // default.
    index +=
        host.metafile("mods/opt.pw.toml",
                      mod("Shaders", "iris.jar", "https://x/i.jar",
                          "[option]\noptional = true\ndefault = true\ndescription = \"Hübsch\"\n"));
    // optional = false gives no option even though a table is present.
    index +=
        host.metafile("mods/notopt.pw.toml", mod("Plain", "plain.jar", "https://x/p.jar",
                                                 "[option]\noptional = false\ndefault = true\n"));
    index += "[[files]]\nfile = \"mods/a-b.jar\"\nhash = \"cc\"\n";
    index += "[[files]]\nfile = \"mods/Größe.jar\"\nhash = \"dd\"\n";
    host.put_pack(index);

    auto pack = fetch();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->meta, (pack::PackMeta{"Ambrel III", "3.2", "1.21.1", "21.1.77"}));

    struct Expected {
        std::string path, name, url, hex;
        pack::HashAlgo algo;
        bool preserve;
        std::optional<pack::PackOption> option;
    };
    // Direct entries resolve against the pack folder's URL, with path bytes such as the space, ö
    // and ß percent-encoded.
    const std::string base = host.url("/p/");
    // The order is plain byte order: "Zeta" (Z is 0x5A) sorts before "config", "mods" and "top".
    // Inside mods/, "Größe" (G is 0x47) sorts before "a-b" (a is 0x61). Direct files are named by
    // their last path component, metafile entries by the mod's name.
    const std::vector<Expected> expected = {
        {"Zeta/Äpfel.txt", "Äpfel.txt", base + "renamed-on-host.txt", "bb", pack::HashAlgo::sha512,
         false, std::nullopt},
        {"config/b c.toml", "b c.toml", base + "config/b%20c.toml", "aa", pack::HashAlgo::sha256,
         true, std::nullopt},
        {"mods/Größe.jar", "Größe.jar", base + "mods/Gr%C3%B6%C3%9Fe.jar", "dd",
         pack::HashAlgo::sha256, false, std::nullopt},
        {"mods/a-b.jar", "a-b.jar", base + "mods/a-b.jar", "cc", pack::HashAlgo::sha256, false,
         std::nullopt},
        {"mods/iris.jar", "Shaders", "https://x/i.jar", "abcdef", pack::HashAlgo::sha1, false,
         pack::PackOption{"mods/opt.pw.toml", "Shaders", "Hübsch", true}},
        {"mods/jei-1.jar", "JEI", "https://cdn.example/jei%201.jar", "abcdef", pack::HashAlgo::sha1,
         false, std::nullopt},
        {"mods/plain.jar", "Plain", "https://x/p.jar", "abcdef", pack::HashAlgo::sha1, false,
         std::nullopt},
        {"mods/upper.jar", "Upper", "https://x/u.jar", "abcdef", pack::HashAlgo::sha1, false,
         std::nullopt},
        {"top.jar", "Top", "https://cdn.example/top.jar", "abcdef", pack::HashAlgo::sha1, false,
         std::nullopt},
    };
    // A fatal check, so the index loop below never reads past the end of pack->files.
    ASSERT_EQ(pack->files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& got = pack->files[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.path, want.path) << i;
        EXPECT_EQ(got.name, want.name) << i;
        EXPECT_EQ(got.url.href(), want.url) << i;
        EXPECT_EQ(got.hash, (pack::ExpectedHash{want.hex, want.algo})) << i;
        EXPECT_EQ(got.preserve, want.preserve) << i;
        EXPECT_EQ(got.option, want.option) << i;
    }
    // Covers pack.toml, index.toml and every metafile request.
    for (const auto& request : host.server().requests()) {
        EXPECT_EQ(request.headers.find("User-Agent")->second, "AmbrelLauncher/0.1.0");
    }
}

TEST_F(Fetch, SortsByBytes) {
    std::string index = "hash-format = \"sha1\"\n";
    // "a-" shows that a prefix sorts first; a file "a" beside "a/b" would be refused.
    for (std::string_view file : {"a/b", "a-b", "a-", "B", "a0"}) {
        // Byte order puts 'B' (0x42) before every lower-case letter. After "a", '-' (0x2D) sorts
        // before '/' (0x2F), which sorts before '0' (0x30). This gives B, a-, a-b, a/b, a0, with
        // "a/b" falling between siblings rather than grouped as a folder.
        index += fmt::format("[[files]]\nfile = \"{}\"\nhash = \"00\"\n", file);
    }
    host.put_pack(index);
    auto pack = fetch();
    ASSERT_TRUE(pack) << pack.error();
    std::vector<std::string> paths;
    for (const auto& f : pack->files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"B", "a-", "a-b", "a/b", "a0"}));
}

// Each file downloads through its path plus ".part": two files with one path, or a file at
// another's ".part" path, would overwrite each other, and a file whose path or ".part" path is a
// folder of another's cannot be written beside it. The fetch refuses such a pack, naming the
// paths, whichever kinds of entry collide and wherever the sort puts them.
TEST_F(Fetch, RefusesPathsThatCollide) {
    // index takes the case's own host, because metafile entries must be served by the same host
    // the fetch reads.
    struct Case {
        std::string name;
        std::function<std::string(PackHost&)> index;  // the [[files]] entries
        std::string error;
    };
    // Builds one direct [[files]] entry; extra can add keys such as alias.
    auto direct = [](std::string_view file, std::string_view hash, std::string_view extra = "") {
        return fmt::format("[[files]]\nfile = \"{}\"\nhash = \"{}\"\n{}", file, hash, extra);
    };
    const std::vector<Case> cases = {
        {"an alias onto another entry's path",
         [&](PackHost&) {
             return direct("mods/x.jar", "01") +
                    direct("elsewhere/y.jar", "02", "alias = \"mods/x.jar\"\n");
         },
         "Das Modpack enthält zwei Dateien mit dem Pfad mods/x.jar."},
        {"two metafiles with one filename",
         [](PackHost& h) {
             return h.metafile("mods/a.pw.toml", mod("A", "x.jar", "https://x/a.jar")) +
                    h.metafile("mods/b.pw.toml", mod("B", "x.jar", "https://x/b.jar"));
         },
         "Das Modpack enthält zwei Dateien mit dem Pfad mods/x.jar."},
        {"an optional mod on a plain file's path",
         [&](PackHost& h) {
             return direct("mods/x.jar", "01") +
                    h.metafile("mods/o.pw.toml",
                               mod("O", "x.jar", "https://x/o.jar", "[option]\noptional = true\n"));
         },
         "Das Modpack enthält zwei Dateien mit dem Pfad mods/x.jar."},
        {"a file on another's .part path",
         [&](PackHost& h) {
             // The metafile's filename gives mods/x.jar.part, which is the download path of
             // mods/x.jar.
             return h.metafile("mods/x.pw.toml", mod("X", "x.jar.part", "https://x/p.jar")) +
                    direct("mods/x.jar", "01");
         },
         "Das Modpack enthält mods/x.jar und mods/x.jar.part: Unter dem zweiten Pfad lädt der "
         "Launcher die erste Datei herunter."},
        {"control bytes shown escaped",
         [&](PackHost&) { return direct("a\\tb", "01") + direct("a\\tb.part", "02"); },
         "Das Modpack enthält a\\x09b und a\\x09b.part: Unter dem zweiten Pfad lädt der Launcher "
         "die erste Datei herunter."},
        {"an alias inside another entry's path",
         [&](PackHost&) {
             // The alias puts a file inside mods/a; a plain file already sits at mods/a.
             return direct("mods/a", "01") + direct("elsewhere/b", "02", "alias = \"mods/a/b\"\n");
         },
         "Das Modpack enthält mods/a und mods/a/b: Der Pfad der ersten Datei ist ein Ordner der "
         "zweiten."},
        {"a file deep inside another's path, with a file sorted between them",
         [&](PackHost&) {
             // "mods/a-b" sorts between "mods/a" and "mods/a/b/c" because '-' is below '/'. The
             // check must therefore find the folder clash even when the two entries are not
             // neighbours.
             return direct("mods/a/b/c", "01") + direct("mods/a-b", "02") + direct("mods/a", "03");
         },
         "Das Modpack enthält mods/a und mods/a/b/c: Der Pfad der ersten Datei ist ein Ordner der "
         "zweiten."},
        {"a file inside another's .part path, with a file sorted between them",
         [&](PackHost& h) {
             // mods/x.jar.part-b sorts between mods/x.jar and mods/x.jar.part/y, so this folder
             // clash through the ".part" path is also separated by a sorted entry.
             return direct("mods/x.jar.part/y", "01") + direct("mods/x.jar.part-b", "02") +
                    h.metafile("mods/x.pw.toml", mod("X", "x.jar", "https://x/x.jar"));
         },
         "Das Modpack enthält mods/x.jar und mods/x.jar.part/y: Unter mods/x.jar.part lädt der "
         "Launcher die erste Datei herunter, dort braucht die zweite einen Ordner."},
        {"an optional mod, off, whose path is a folder of another mod's",
         [&](PackHost& h) {
             // An optional mod that is off by default still takes part in the collision check.
             return h.metafile("mods/a/m.pw.toml", mod("M", "m.jar", "https://x/m.jar")) +
                    h.metafile("mods/o.pw.toml",
                               mod("O", "a", "https://x/o.jar",
                                   "[option]\noptional = true\ndefault = false\n"));
         },
         "Das Modpack enthält mods/a und mods/a/m.jar: Der Pfad der ersten Datei ist ein Ordner "
         "der zweiten."},
    };
    // A fresh host and client for each case keep served documents and pooled connections from one
    // case out of the next.
    for (const auto& c : cases) {
        PackHost fresh;
        fresh.put_pack("hash-format = \"sha256\"\n" + c.index(fresh));
        auto url = platform::url::parse(fresh.url("/p/pack.toml"));
        auto own_client = *platform::http::Client::create("AmbrelLauncher/0.1.0");
        auto result = platform::runtime::block_on(pack::fetch(own_client, *url));
        EXPECT_FALSE(result) << c.name;
        // Guards error(), which may only be read from a failed result.
        if (!result) {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

// Only a whole path, or that path plus ".part", collides, as a file or as a folder; and an entry
// the launcher skips collides with nothing.
TEST_F(Fetch, NearCollisionsAndSkippedEntriesAreAccepted) {
    std::string index = "hash-format = \"sha256\"\n";
    // Every one of these paths differs from a clashing one by a character or a letter case.
    // "mods/X.jar.part" does not clash with mods/x.jar, so the comparison is case-sensitive.
    const std::vector<std::string_view> files = {
        // Files that only look like another's ".part" path.
        "mods/x.jar", "mods/x.jar.part2", "mods/x.jarpart", "mods/x.jar.par", "mods/y.jar.part",
        "mods/X.jar.part",
        // A file, and files inside folders that only resemble its path.
        "mods/a", "mods/ab/c", "mods/a-b/c", "mods/a.partx/y", "mods/a.par/y", "mods/A/b",
        // A file, and files inside folders that only resemble its ".part" path.
        "mods/b.jar", "mods/b.jar.part2/y", "mods/b.jarpart/y", "mods/B.jar.part/y",
        // Files inside the path, or the ".part" path, of a server-only entry below.
        "mods/s/y", "mods/c.jar.part/y"};
    for (std::string_view file : files) {
        index += fmt::format("[[files]]\nfile = \"{}\"\nhash = \"00\"\n", file);
    }
    // Server-side entries whose paths would clash: x.jar with mods/x.jar, s as the folder of
    // mods/s/y, and c.jar whose ".part" path is the folder of mods/c.jar.part/y. The fetch skips
    // all three.
    index +=
        host.metafile("mods/s.pw.toml", mod("S", "x.jar", "https://x/s.jar", "side = \"server\""));
    index += host.metafile("mods/t.pw.toml", mod("T", "s", "https://x/t.jar", "side = \"server\""));
    index +=
        host.metafile("mods/u.pw.toml", mod("U", "c.jar", "https://x/u.jar", "side = \"server\""));
    host.put_pack(index);
    auto pack = fetch();
    ASSERT_TRUE(pack) << pack.error();
    // Only the direct files remain; the three server-side mods add nothing.
    EXPECT_EQ(pack->files.size(), files.size());
}

TEST_F(Fetch, EmptyIndexAndMissingVersionGiveAnEmptyPack) {
    host.put("/p/index.toml", "hash-format = \"sha1\"\n");
    // Uses inline tables (the doubled braces are fmt escapes) and empty strings for name and both
    // versions. Empty values are accepted, whereas an absent key is refused in
    // ReportsTheFirstFaultWithItsText. The digest is SHA-1 because index.hash-format says sha1, so
    // the sha256 helper cannot be used.
    host.put("/p/pack.toml",
             fmt::format("name = \"\"\nindex = {{ file = \"index.toml\", hash-format = \"sha1\", "
                         "hash = \"{}\" }}\nversions = {{ minecraft = \"\", neoforge = \"\" }}\n",
                         [] {
                             pack::Hasher h(pack::HashAlgo::sha1);
                             h.update(as_bytes("hash-format = \"sha1\"\n"));
                             return std::move(h).finish();
                         }()));
    auto pack = fetch();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->meta, (pack::PackMeta{"", "", "", ""}));
    EXPECT_TRUE(pack->files.empty());
}

TEST_F(Fetch, ReportsTheFirstFaultWithItsText) {
    struct Case {
        std::string name;
        std::function<void(PackHost&)> setup;
        std::string error;  // "{base}" stands for the pack folder's URL
    };
    const std::string good_mod = mod("Mod", "m.jar", "https://x/m.jar");
    // Each pack file is held in memory only up to 64 MiB.
    PackHost::Document too_large;
    // One byte over the bound: 67,108,864 + 1 = 67,108,865 announced bytes.
    too_large.announced = 64 * 1024 * 1024 + 1;
    const std::vector<Case> cases = {
        {"no game version",
         [](PackHost& h) { h.put_pack("hash-format = \"sha1\"\n", "neoforge = \"1\"\n"); },
         "pack.toml nennt keine Minecraft-Version."},
        {"no versions at all", [](PackHost& h) { h.put_pack("hash-format = \"sha1\"\n", ""); },
         "pack.toml nennt keine Minecraft-Version."},
        {"no neoforge",
         [](PackHost& h) { h.put_pack("hash-format = \"sha1\"\n", "minecraft = \"1\"\n"); },
         "Das Modpack nutzt kein NeoForge."},
        {"pack.toml missing", [](PackHost&) {},
         "{base}pack.toml nicht erreichbar: HTTP status 404 Not Found"},
        {"index digest differs",
         [](PackHost& h) {
             // The index is overwritten after put_pack, so the digest in pack.toml no longer
             // matches the served index.
             h.put_pack("hash-format = \"sha1\"\n");
             h.put("/p/index.toml", "hash-format = \"sha512\"\n");
         },
         "index.toml: Prüfsumme falsch. Erneut versuchen lädt die Datei neu."},
        {"index not TOML", [](PackHost& h) { h.put_pack("hash-format = \n"); },
         "index.toml ist fehlerhaft: TOML parse error at line 1, column 15\n  |\n1 | hash-format = "
         "\n  |               ^\n"},
        {"pack.toml not UTF-8", [](PackHost& h) { h.put("/p/pack.toml", "name = \"\xe4\"\n"); },
         "pack.toml ist kein gültiger Text."},
        {"unsupported entry format, even for a server-side metafile",
         [&](PackHost& h) {
             // The same metafile path is listed again with hash-format md5. The format is refused
             // even though the other listing is server-side.
             std::string index = "hash-format = \"sha256\"\n";
             index += h.metafile("mods/s.pw.toml",
                                 mod("S", "s.jar", "https://x/s", "side = \"server\""));
             index +=
                 "[[files]]\nfile = \"mods/s.pw.toml\"\nhash = \"00\"\nhash-format = \"md5\"\n"
                 "metafile = true\n";
             h.put_pack(index);
         },
         "Das Modpack nutzt das Hash-Format md5, unterstützt sind sha1, sha256 und sha512."},
        {"metafile digest differs",
         [&](PackHost& h) {
             h.put_pack("hash-format = \"sha256\"\n" + h.metafile("mods/m.pw.toml", good_mod));
             // One appended line changes the served body, so its SHA-256 no longer matches the
             // index entry.
             h.put("/p/mods/m.pw.toml", good_mod + "# changed\n");
         },
         "mods/m.pw.toml: Prüfsumme falsch. Erneut versuchen lädt die Datei neu."},
        {"metafile missing",
         [&](PackHost& h) {
             h.put_pack("hash-format = \"sha256\"\n" +
                        h.metafile("mods/m.pw.toml", good_mod, 0, 404));
         },
         "{base}mods/m.pw.toml nicht erreichbar: HTTP status 404 Not Found"},
        {"curseforge",
         [&](PackHost& h) {
             // A download given as a metadata mode with no URL is refused, and the mod is named by
             // its name field.
             h.put_pack("hash-format = \"sha256\"\n" +
                        h.metafile("m.pw.toml",
                                   "name = \"CF Mod\"\nfilename = \"a.jar\"\n"
                                   "[download]\nmode = \"metadata:curseforge\"\n"
                                   "hash-format = \"sha1\"\nhash = \"00\"\n"));
         },
         "CF Mod: Download über CurseForge wird nicht unterstützt. Die Mod muss im Modpack über "
         "Modrinth oder eine direkte URL kommen."},
        {"no download address",
         [&](PackHost& h) {
             // mode = "url" with no url key is reported as a missing address.
             h.put_pack("hash-format = \"sha256\"\n" +
                        h.metafile("m.pw.toml",
                                   "name = \"M\"\nfilename = \"a.jar\"\n[download]\n"
                                   "mode = \"url\"\nhash-format = \"sha1\"\nhash = \"0\"\n"));
         },
         "M: Download-Adresse fehlt."},
        {"relative download address",
         [&](PackHost& h) {
             // A relative download URL is not resolved against the pack folder, unlike a direct
             // file's path.
             h.put_pack("hash-format = \"sha256\"\n" +
                        h.metafile("m.pw.toml", mod("M", "a.jar", "mods/a.jar")));
         },
         "M: Ungültige Download-Adresse (relative URL without a base)."},
        {"unsafe metafile filename",
         [&](PackHost& h) {
             // The filename climbs out of mods/; the error shows the joined path
             // mods/../../evil.jar.
             h.put_pack("hash-format = \"sha256\"\n" +
                        h.metafile("mods/m.pw.toml", mod("M", "../../evil.jar", "https://x/a")));
         },
         "Das Modpack enthält einen unzulässigen Pfad: mods/../../evil.jar"},
        {"pack.toml announced larger than its bound",
         [&](PackHost& h) { h.put("/p/pack.toml", too_large); },
         "{base}pack.toml nicht erreichbar: response larger than 64 MiB"},
        {"index.toml announced larger than its bound",
         [&](PackHost& h) {
             h.put_pack("hash-format = \"sha256\"\n");
             h.put("/p/index.toml", too_large);
         },
         "{base}index.toml nicht erreichbar: response larger than 64 MiB"},
        {"metafile announced larger than its bound",
         [&](PackHost& h) {
             h.put_pack("hash-format = \"sha256\"\n" + h.metafile("mods/m.pw.toml", good_mod));
             h.put("/p/mods/m.pw.toml", too_large);
         },
         "{base}mods/m.pw.toml nicht erreichbar: response larger than 64 MiB"},
        {"absolute URL as a direct file without alias",
         [&](PackHost& h) {
             // An absolute URL is accepted as file only together with an alias (see
             // AbsoluteDirectFileWithAliasDownloadsFromThere).
             h.put_pack(
                 "hash-format = \"sha256\"\n[[files]]\nfile = \"https://x/a.jar\"\n"
                 "hash = \"00\"\n");
         },
         "Das Modpack enthält einen unzulässigen Pfad: https://x/a.jar"},
    };
    for (const auto& c : cases) {
        PackHost fresh;
        c.setup(fresh);
        auto url = platform::url::parse(fresh.url("/p/pack.toml"));
        // A client of its own: its pooled connections close before the server stops, which
        // otherwise waits for them to time out.
        auto own_client = *platform::http::Client::create("AmbrelLauncher/0.1.0");
        auto result = platform::runtime::block_on(pack::fetch(own_client, *url));
        ASSERT_FALSE(result) << c.name;
        std::string expected = c.error;
        // Each host listens on its own port, so "{base}" (6 characters) is replaced with this
        // host's folder URL.
        if (auto at = expected.find("{base}"); at != std::string::npos) {
            expected.replace(at, 6, fresh.url("/p/"));
        }
        // The parser's message is compared by prefix only, so text it appends after the caret line
        // does not fail the case.
        if (c.name == "index not TOML") {
            EXPECT_TRUE(result.error().starts_with(expected)) << c.name << ": " << result.error();
        } else {
            EXPECT_EQ(result.error(), expected) << c.name;
        }
        // The missing version is found in pack.toml alone, so index.toml is never requested.
        if (c.name == "no neoforge") {
            EXPECT_EQ(fresh.requested_paths(), std::vector<std::string>{"/p/pack.toml"});
        }
    }
}

TEST_F(Fetch, AbsoluteDirectFileWithAliasDownloadsFromThere) {
    // With an alias, file is used as the download URL (the space becomes %20), and the alias
    // becomes the local path.
    host.put_pack(
        "hash-format = \"sha256\"\n[[files]]\nfile = \"https://cdn.example/a b.jar\"\n"
        "alias = \"mods/a.jar\"\nhash = \"00\"\n");
    auto pack = fetch();
    ASSERT_TRUE(pack) << pack.error();
    ASSERT_EQ(pack->files.size(), 1u);
    EXPECT_EQ(pack->files[0].path, "mods/a.jar");
    EXPECT_EQ(pack->files[0].url.href(), "https://cdn.example/a%20b.jar");
}

TEST_F(Fetch, UnreachableHostAndCutBodiesName) {
    // Nothing listens on the port of a server that has just stopped.
    std::string closed_url;
    {
        // The server stops when this scope ends, so its port refuses the connection that follows.
        test_support::HttpServer gone;
        gone.start();
        closed_url = gone.url("/pack.toml");
    }
    auto result =
        platform::runtime::block_on(pack::fetch(client, *platform::url::parse(closed_url)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), closed_url + " nicht erreichbar: connection refused");

    test_support::HttpServer cut;
    cut.get("/pack.toml", [](const httplib::Request&, httplib::Response& response) {
        // Announces 1000 bytes, writes 11, then returns false. The reason text after the prefix
        // depends on the transport, so only the prefix is compared.
        response.set_content_provider(1000, "text/plain",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("name = \"x\"\n", 11);
                                          return false;  // closes the connection early
                                      });
    });
    cut.start();
    result = platform::runtime::block_on(
        pack::fetch(client, *platform::url::parse(cut.url("/pack.toml"))));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(cut.url("/pack.toml") + " nicht erreichbar: "))
        << result.error();
}

TEST_F(Fetch, ResolvesAtMostEightEntriesAtOnce) {
    std::string index = "hash-format = \"sha256\"\n";
    for (int i = 0; i < 20; ++i) {
        // Each metafile is held until pack.toml, index.toml and eight metafiles have been asked
        // for: all eight are then in flight together, and a ninth could only show up beside them.
        PackHost::Document doc;
        // Zero-padded numbers make the filenames sort in index order.
        doc.body = mod(fmt::format("M{}", i), fmt::format("m{:02}.jar", i), "https://x/m");
        // Ten requests means pack.toml, index.toml and eight metafiles. Every metafile waits until
        // eight are in flight together, so reaching that count shows that at least eight run at
        // once.
        doc.after_requests = 10;
        index += host.metafile(fmt::format("mods/m{:02}.pw.toml", i), std::move(doc));
    }
    host.put_pack(index);
    auto pack = fetch();
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->files.size(), 20u);
    // Equality with 8 also shows that no ninth resolution was started beside them.
    EXPECT_EQ(host.server().max_in_flight(), 8u);
}

TEST_F(Fetch, FirstErrorEndsTheFetchAndLaterEntriesAreNeverRequested) {
    std::string index = "hash-format = \"sha256\"\n";
    for (int i = 0; i < 20; ++i) {
        // The third entry fails at once; the others would answer only when the server stops.
        PackHost::Document doc;
        doc.body = mod("M", fmt::format("m{:02}.jar", i), "https://x/m");
        if (i == 2) {
            doc.status = 500;
        } else {
            doc.stall = true;
        }
        index += host.metafile(fmt::format("mods/m{:02}.pw.toml", i), std::move(doc));
    }
    host.put_pack(index);
    auto pack = fetch();
    ASSERT_FALSE(pack);
    // The error names the failing metafile's full URL and its status, not any of the stalled
    // entries.
    EXPECT_EQ(pack.error(), host.url("/p/mods/m02.pw.toml") +
                                " nicht erreichbar: HTTP status 500 Internal Server Error");
    // Give cancelled tasks a moment to (wrongly) start requests of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto requested = host.requested_paths();
    // The failing entry was requested before the others could finish.
    EXPECT_NE(std::find(requested.begin(), requested.end(), "/p/mods/m02.pw.toml"),
              requested.end());
    for (const auto& path : requested) {
        if (!path.ends_with(".pw.toml")) continue;
        // Entries 0-7 hold the permits; the failed entry's permit may reach entry 8 before the
        // fetch has taken the error, but no later entry can start.
        EXPECT_LE(path, "/p/mods/m08.pw.toml");
    }
}

}  // namespace
