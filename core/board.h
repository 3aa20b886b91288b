// The board and the host as the system touches them: the trigger files of
// the two status LEDs and the reboot or power-off of the machine. Each is
// one small layer that does nothing when its file is absent, and tests point
// them elsewhere (the environment or the variables below) so that no test
// ever drives a real LED or reboots anything. Any thread may call.
#pragma once

#include "core/str.h"

enum class board_led { green, red };

// Directory holding the LEDs' folders ("/sys/class/leds"); set from
// TARVELO_LED_DIR when that is in the environment at first use.
extern str board_led_directory;
// When not empty, a reboot or power-off only appends "reboot" or "poweroff"
// and a line feed to this file; set from TARVELO_REBOOT_MARKER at first use.
extern str board_reboot_marker;

// The trigger file of the LED below board_led_directory.
str board_led_file(board_led led);
// Writes the trigger value into an existing trigger file (never creates
// one); false when the file is absent or refuses the write.
bool set_board_led(board_led led, const str& trigger);

// Flushes the file systems and reboots or powers off the machine; false
// when the host refuses (the caller logs "Reboot failed").
bool reboot_host();
bool power_off_host();
