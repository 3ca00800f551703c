#include "pack/path_rules.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SafePath, AcceptsRelativePathsUnchanged) {
    for (std::string_view path :
         {"mods/a.jar", "a", ".hidden", "config/.x/y.toml", "a..b/c.d", "...", "with blank.jar",
          "Größe/ä.txt", "a/b/c/d/e", "-", "a\tb"}) {
        auto result = pack::safe_path(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(*result, path);
    }
}

TEST(SafePath, RefusesPathsThatCouldLeaveTheDirectory) {
    for (std::string_view path :
         {"", "/", "/etc/passwd", "mods/", "mods//a.jar", ".", "..", "../a", "a/..", "a/./b",
          "a/../b", "C:/x", "c:x", "https://host/x.jar", "a\\b", "..\\a", "mods/a:b.jar"}) {
        auto result = pack::safe_path(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(),
                  "Das Modpack enthält einen unzulässigen Pfad: " + std::string(path));
    }
}

}  // namespace
