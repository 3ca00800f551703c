#include "platform/fs/fs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DisplayPath, ShowsControlBytesEscapedAndEveryOtherByteAsItIs) {
    const struct {
        std::string path, shown;
    } cases[] = {
        {"mods/a.jar", "mods/a.jar"},
        {std::string("mods/a\0b.jar", 12), "mods/a\\x00b.jar"},
        {std::string("\0", 1), "\\x00"},
        {"a\nb\tc\rd\x1b[0m\x1f", "a\\x0ab\\x09c\\x0dd\\x1b[0m\\x1f"},
        {"del\x7f", "del\\x7f"},
        // Not UTF-8, or UTF-8 beyond ASCII: left for whoever shows the text to deal with.
        {"caf\xe9/\xff", "caf\xe9/\xff"},
        {"Größe/ä.jar", "Größe/ä.jar"},
        {"a\\x00 b ~", "a\\x00 b ~"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fs::display_path(c.path), c.shown) << c.shown;
    }
}

}  // namespace
