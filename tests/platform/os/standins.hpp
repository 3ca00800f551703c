#pragma once

// Recording stand-ins for the tools the launcher starts. While a StandinPath lives, PATH names
// only its folder, so a tool that has no stand-in there is not found. Each stand-in appends one
// line "<name> [arg] [arg]..." to a log.
//
// Every process started while it lives inherits one end of a pipe; calls() waits until that end
// is closed everywhere, that is until every stand-in (detached ones too) has ended, so the log is
// complete without waiting for any time to pass.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class StandinPath {
  public:
    StandinPath() {
        std::filesystem::create_directories(bin());
        if (const char* old = ::getenv("PATH")) old_path_ = old;
        ::setenv("PATH", bin().c_str(), 1);
        if (::pipe(descendants_) != 0) descendants_[0] = descendants_[1] = -1;
    }
    ~StandinPath() {
        if (old_path_) {
            ::setenv("PATH", old_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        for (int fd : descendants_) {
            if (fd >= 0) ::close(fd);
        }
    }
    StandinPath(const StandinPath&) = delete;
    StandinPath& operator=(const StandinPath&) = delete;

    std::filesystem::path bin() const { return temp_.path() / "bin"; }
    std::filesystem::path scratch() const { return temp_.path(); }

    // A stand-in that records its call, then runs `then` (shell commands).
    void add(const std::string& name, const std::string& then = "exit 0") const {
        add_script(name, "{ printf '%s' '" + name +
                             "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } "
                             ">> '" +
                             log().string() + "'\n" + then + "\n");
    }

    // A stand-in with its own body under "#!/bin/sh".
    void add_script(const std::string& name, const std::string& body) const {
        const auto path = bin() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // The recorded calls in order, once every process started so far has ended.
    std::vector<std::string> calls() {
        if (descendants_[1] >= 0) {
            ::close(descendants_[1]);
            descendants_[1] = -1;
            char buffer[64];
            while (::read(descendants_[0], buffer, sizeof buffer) > 0) {
            }
        }
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    std::filesystem::path log() const { return temp_.path() / "calls.log"; }

    TempDir temp_;
    std::optional<std::string> old_path_;
    int descendants_[2] = {-1, -1};
};

}  // namespace test_support
