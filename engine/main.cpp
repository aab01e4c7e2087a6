// The engine program.
#include "engine/bi.h"

int main(int argc, char** argv) { return bi_main(argc, argv); }
