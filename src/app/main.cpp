// The launcher's entry: the start-up with nothing added, and the end of the process once the
// window has closed.
#include "app/launcher.hpp"

int main() {
    app::end_process(app::run_launcher());
}
