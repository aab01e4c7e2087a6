// Program start-up below the main loop: the environment files, the start-up
// of every floor in order and the command-line options.
#pragma once

#include <cstdint>

// Fills the tables of calls through which the lower floors reach the upper
// ones (os_up, dict_read); the first step of os_init.
void engine_register_calls();

// Starts the engine: the common area, the host layer, the clock, the
// program's paths and the file manager.  1 when the engine can run.
int os_init(int argc, char** argv);

void os_load_env(int argc, char** argv);
int os_parse_args(int* argc, char*** argv, uint8_t* invoc, char* cur_db, uint8_t* run_mode, char* session8);
// The option at which the last os_parse_args stopped, and why ("-t=Z: not a
// process type ..."); null when it read every argument.
const char* os_args_stopped();
