// What the lower floors ask of process execution's dictionary readers: the
// APPL, SYSPARM, DATABASE and PASSWD records of System Administration and
// the resources of a module.
//
// The readers (process/pidict.cpp) lie above the common area, the
// conversions, the host layer, the SQL back end and the window manager, so
// these never call them by name: process execution fills this table when
// the engine starts (pi_register_dict_calls, called by os_init before
// anything reads a record).  Until then every slot gives the answer the
// readers give while no dictionary can be read: no record (null), and no
// resource (0 or null).  Programs and tests that run a lower floor alone get
// exactly those answers.
#pragma once

#include <cstdint>

// A resource of a module: {module, resource number, kind}; only kind 1 (a
// resource of the module) is valid.  The module is process execution's
// module record, opaque below it.
struct em;
struct pi_res_ref {
    em* module = nullptr;
    uint16_t number = 0;
    uint8_t kind = 1;
};

struct dict_read_calls {
    // The APPL record of an application and version (pi_get_dap).
    const uint8_t* (*dap)(const char* ap, const char* ver);
    // The SYSPARM record (pi_get_dsysparm).
    const uint8_t* (*dsysparm)();
    // The DATABASE record of a database id (pi_get_ddb).
    const uint8_t* (*ddb)(const char* db);
    // An active identity (PASSWD) of an FMS group name (30 characters) and
    // file-system number; the clear password (30 characters) goes to
    // `password` (pi_get_dpasswd).
    const uint8_t* (*dpasswd)(const char* name30, uint16_t kind, const char* db, char* password);
    // The first 40 bytes of a resource record (pi_get_res_info).
    int (*res_info)(const pi_res_ref* ref, uint8_t* out40);
    // The resource record itself (pi_get_res_rec).
    uint8_t* (*res_rec)(const pi_res_ref* ref);
    // The data of a resource into buf (pi_get_res).
    int (*res)(const pi_res_ref* ref, void* buf);
};

// The calls in force; process execution (or a test) replaces them.
extern dict_read_calls dict_read;
dict_read_calls dict_read_defaults();
