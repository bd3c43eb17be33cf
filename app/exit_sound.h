#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvelin {

inline constexpr const char* kSoundPlayer = "/usr/bin/afplay";
inline constexpr const char* kExitSound = "/System/Library/Sounds/Glass.aiff";

// The operating system's name as uname reports it ("Linux", "Darwin").
std::string system_name();

// Starts `program` with `args` (no shell), its standard output and error on
// the null device, and returns at once. A background thread reaps the child
// by its own process id, so it never stays a zombie and no other child's exit
// status is taken. Throws std::system_error when it cannot be started.
pid_t start_detached(const std::string& program, const std::vector<std::string>& args);

// The exit sound of the system named `system`: the message beep on Windows,
// `player` on the system sound on macOS ("Darwin"), none elsewhere. A player
// that cannot be started gives the line "Sound play failed: " and the reason
// on `out`.
void play_exit_sound(std::string_view system, std::ostream& out, const std::string& player = kSoundPlayer);

}  // namespace orvelin
