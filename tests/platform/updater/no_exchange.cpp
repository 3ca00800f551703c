// Linked into a copy of the install program, for the tests of the install on a file system that
// cannot exchange two folders in one step: renameat2 refuses RENAME_EXCHANGE as such a file
// system does, and the renames whose numbers (counted from 1, in the order they are made) stand
// in AMBREL_FAILING_RENAMES, separated by commas, fail with EIO. Every other rename is made.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool fails(int number) {
    const char* list = std::getenv("AMBREL_FAILING_RENAMES");
    const std::string wanted = "," + std::string(list ? list : "") + ",";
    return wanted.find("," + std::to_string(number) + ",") != std::string::npos;
}

int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
    if ((flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return rename_at(from_dir, from, to_dir, to, flags);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static int made = 0;
    if (fails(++made)) {
        errno = EIO;
        return -1;
    }
    return rename_at(AT_FDCWD, from, AT_FDCWD, to, 0);
}
