// For the tests that run the launcher's own runtime provisioning as an ordinary user: runs
// own_java for Java 21 with the data root ROOT and SERVICES as the address of the outside
// services, then writes the runtime's `java` path and exits 0, or writes the error text and
// exits 1.
#include <cstdio>

#include "neoforge/neoforge.hpp"
#include "platform/runtime/runtime.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: own_java_program ROOT SERVICES\n", stderr);
        return 2;
    }
    auto client = platform::http::Client::create("AmbrelLauncher/0.1.0");
    if (!client) return 2;
    paths::Dirs dirs;
    dirs.root_dir = argv[1];
    const neoforge::Services services{argv[2], argv[2], argv[2]};
    auto java = platform::runtime::block_on(
        neoforge::own_java(std::move(*client), std::move(dirs), 21, services));
    std::fputs(java ? java->c_str() : java.error().c_str(), stdout);
    return java ? 0 : 1;
}
