// The engine program.
#include "foundation/bi.h"

int main(int argc, char** argv) { return bi_main(argc, argv); }
