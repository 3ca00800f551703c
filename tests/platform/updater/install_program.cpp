// For the tests that run the self-update's install as an ordinary user: installs the release
// archive in ARCHIVE_FILE into the application directory APP_DIR, then writes the new executable's
// path and exits 0, or writes the error text and exits 1.
#include <cstdio>

#include "platform/updater/updater.hpp"
#include "support/files.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: updater_install_program APP_DIR ARCHIVE_FILE\n", stderr);
        return 2;
    }
    const std::string archive = test_support::read_text(argv[2]);
    if (archive.empty()) return 2;
    auto installed = platform::updater::install_into(argv[1], platform::as_bytes(archive));
    std::fputs(installed ? installed->c_str() : installed.error().c_str(), stdout);
    return installed ? 0 : 1;
}
