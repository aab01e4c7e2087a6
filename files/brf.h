// Native record files: the command-line converters and the analyser.
#pragma once

// Each returns the program's exit code for its run.
int brf_import(const char* name);
int brf_export(const char* name);
int BRFANAL(const char* name, int interactive);

// Serves the remote file requests of a connection; the program's exit code.
int netio_serve(int fd);
