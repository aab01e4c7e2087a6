// Presentation: window manager, terminal layers and the network message layer.
#pragma once

#include <cstdint>

int wm_init(uint32_t* status, void* client_start);
void wm_finish();
void wm_suspend();
void wm_resume();
void wm_close_scope(uint32_t level);

int cli_main(int argc, char** argv);
void vornkeys_main();
void srv_recv_keymap();
int conn_to_host(const char* host, uint16_t port);
int tmnet_srv_ping();

constexpr uint32_t WM_ST_NO_KEYMAP = 300530;
