#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handoff/handoff.hpp"
#include "platform/os/standins.hpp"

namespace handoff {
namespace {

using Calls = std::vector<std::string>;

#ifndef __APPLE__

// On Linux the official launcher is opened through its desktop entry, else through its command.
TEST(OpenLauncherTest, TheIdentifierSucceedingIsEnough) {
    test_support::StandinPath standins;
    standins.add("gtk-launch");
    standins.add("minecraft-launcher");
    EXPECT_TRUE(open_launcher());
    // calls() waits for every process started, detached ones too.
    EXPECT_EQ(standins.calls(), Calls{"gtk-launch [minecraft-launcher]"});
}

TEST(OpenLauncherTest, TheNameIsTriedWhenTheIdentifierFails) {
    test_support::StandinPath standins;
    standins.add("gtk-launch", "exit 2");
    standins.add("minecraft-launcher");
    EXPECT_TRUE(open_launcher());
    EXPECT_EQ(standins.calls(), (Calls{"gtk-launch [minecraft-launcher]", "minecraft-launcher"}));
}

TEST(OpenLauncherTest, BothFailingGivesTheNotFoundText) {
    const char* text =
        "Minecraft Launcher nicht gefunden. Installiere ihn von minecraft.net und versuche es "
        "erneut.";
    {
        test_support::StandinPath standins;
        // Only gtk-launch exists here, and it fails; a missing launcher command must give the same
        // text as nothing being found at all.
        standins.add("gtk-launch", "exit 1");
        auto result = open_launcher();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
        EXPECT_EQ(standins.calls(), Calls{"gtk-launch [minecraft-launcher]"});
    }
    {
        test_support::StandinPath nothing;
        auto result = open_launcher();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
    }
}

#endif

}  // namespace
}  // namespace handoff
