#pragma once

// A small disk for tests of a full one: a file system of a few pages mounted at a folder in a
// mount namespace of its own, so that nothing else on the machine sees it. A child process holds
// the namespace for as long as the disk lives; the test starts its programs inside it and reaches
// the disk's files from outside through the holder's view of the file system. Mounting needs
// root (or the right to make namespaces); where that is refused there is no disk and the test
// skips.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace test_support {

class SmallDisk {
  public:
    // Mounts an empty disk of `bytes` (rounded up to whole pages) at `folder`, which must exist;
    // nothing where that is refused.
    static std::unique_ptr<SmallDisk> mount(const std::filesystem::path& folder,
                                            std::size_t bytes) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return nullptr;
        }
        const std::string options = size_option(bytes);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // Only plain system calls from here on: the test may run threads.
            ::close(ready[0]);
            ::close(hold[1]);
            int error = 0;
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
                    0) {
                error = errno;
            }
            (void)!::write(ready[1], &error, sizeof error);
            if (error != 0) ::_exit(1);
            // Holds the namespace until the test closes its end of the pipe, or ends.
            char byte;
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        if (holder < 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            return nullptr;
        }
        int error = -1;
        ssize_t n;
        while ((n = ::read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        std::unique_ptr<SmallDisk> disk(new SmallDisk(folder, holder, hold[1]));
        if (n != sizeof error || error != 0) return nullptr;
        const std::string name = "/proc/" + std::to_string(holder) + "/ns/mnt";
        disk->namespace_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (disk->namespace_ < 0) return nullptr;
        return disk;
    }

    ~SmallDisk() {
        if (namespace_ >= 0) ::close(namespace_);
        ::close(hold_);
        int status = 0;
        while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // A path inside the namespace (absolute, as its programs name it) as this process reaches it.
    std::filesystem::path outside(const std::filesystem::path& inside) const {
        return std::filesystem::path("/proc") / std::to_string(holder_) / "root" /
               inside.relative_path();
    }

    // Gives the disk a new size, the files on it kept; false where that fails.
    bool resize(std::size_t bytes) const {
        const std::string options = size_option(bytes);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setns(namespace_, CLONE_NEWNS) != 0 ||
                ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                        options.c_str()) != 0) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return exited_cleanly(child);
    }

    // Runs the program inside the namespace, as the test's own user, in `folder`.
    ProgramRun run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& folder) const {
        return run_program(program, arguments, folder, {.mount_namespace = namespace_});
    }

    // Runs `work` in a child process inside the namespace and gives back the text it returned.
    // The child goes on from a copy of this process, so only a test process without threads of
    // its own may use this.
    std::string in_child(const std::function<std::string()>& work) const {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            if (::setns(namespace_, CLONE_NEWNS) != 0) ::_exit(1);
            const std::string text = work();
            for (std::size_t written = 0; written < text.size();) {
                const ssize_t n = ::write(out[1], text.data() + written, text.size() - written);
                if (n < 0 && errno != EINTR) ::_exit(1);
                if (n > 0) written += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(out[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (child < 0 || !exited_cleanly(child)) return "the child failed";
        return text;
    }

  private:
    SmallDisk(std::filesystem::path folder, pid_t holder, int hold)
        : folder_(std::move(folder)), holder_(holder), hold_(hold) {}

    static std::string size_option(std::size_t bytes) { return "size=" + std::to_string(bytes); }

    static bool exited_cleanly(pid_t child) {
        if (child < 0) return false;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path folder_;
    pid_t holder_;
    int hold_;
    int namespace_ = -1;
};

}  // namespace test_support
