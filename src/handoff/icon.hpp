#pragma once

#include <string>

namespace handoff {

// The launcher's profile icon, a PNG, as a "data:image/png;base64," URL; encoded at each call.
std::string profile_icon_data_url();

}  // namespace handoff
