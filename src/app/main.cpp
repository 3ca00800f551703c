// The launcher's entry: the start-up with nothing added.
#include "app/launcher.hpp"

int main() {
    return app::run_launcher();
}
