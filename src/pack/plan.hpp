#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack.hpp"

namespace pack {

struct Plan {
    std::vector<PackFile> downloads;  // in the order of the file list
    std::vector<std::string> stale;   // previously installed, no longer wanted; ascending bytes
    std::set<std::string> wanted;     // every path the pack now manages
    // Paths of the files the option choice leaves out, unless a wanted file shares them: a run
    // that was stopped may have left their ".part" files behind.
    std::set<std::string> left_out = {};
};

// Answers whether the optional mod with this id is switched on.
using OptionChoice = std::function<bool(std::string_view id)>;

// Compares the pack with the game directory and the last install set. Reads and digests every
// wanted, non-preserved file (one at a time); changes nothing on disk. Blocks: run it on the
// blocking pool.
std::expected<Plan, std::string> plan(const std::vector<PackFile>& files,
                                      const std::filesystem::path& game_dir,
                                      const std::set<std::string>& installed,
                                      const OptionChoice& enabled);

}  // namespace pack
