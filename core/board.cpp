// The LED trigger files and the host reboot. Nothing here creates a file
// under /sys or reboots when the environment points the layer elsewhere.
#include "core/board.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/file.h"

str board_led_directory;
str board_reboot_marker;

namespace {

std::once_flag environment_read;

void read_environment() {
    std::call_once(environment_read, [] {
        const char* dir = std::getenv("TARVELO_LED_DIR");
        if (board_led_directory.empty()) board_led_directory = str(dir && *dir ? dir : "/sys/class/leds");
        const char* marker = std::getenv("TARVELO_REBOOT_MARKER");
        if (board_reboot_marker.empty() && marker) board_reboot_marker = str(marker);
    });
}

bool host_power_action(const char* marker_text, int command) {
    read_environment();
    sync();
    if (!board_reboot_marker.empty()) return append_file(str(marker_text) + str("\n"), board_reboot_marker);
    return reboot(command) == 0;
}

}  // namespace

str board_led_file(board_led led) {
    read_environment();
    return board_led_directory +
           str(led == board_led::green ? "/guruplug:green:wmode/trigger" : "/guruplug:red:wmode/trigger");
}

bool set_board_led(board_led led, const str& trigger) {
    str path = board_led_file(led);
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = write(fd, trigger.data(), static_cast<size_t>(trigger.length()));
    close(fd);
    return n == trigger.length();
}

bool reboot_host() { return host_power_action("reboot", RB_AUTOBOOT); }

bool power_off_host() { return host_power_action("poweroff", RB_POWER_OFF); }
