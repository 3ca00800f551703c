#pragma once

// The system and processor this build runs on, decided here once. Each service that offers
// downloads per platform names them in its own words, so the callers map these values to those
// words themselves.

namespace platform::os {

enum class System { macos, gnu_linux, other };
enum class Processor { x86_64, aarch64, other };

#if defined(__APPLE__)
inline constexpr System this_system = System::macos;
#elif defined(__linux__)
inline constexpr System this_system = System::gnu_linux;
#else
inline constexpr System this_system = System::other;
#endif

#if defined(__x86_64__)
inline constexpr Processor this_processor = Processor::x86_64;
#elif defined(__aarch64__)
inline constexpr Processor this_processor = Processor::aarch64;
#else
inline constexpr Processor this_processor = Processor::other;
#endif

}  // namespace platform::os
